#include "base/tasks.h"

#include <atomic>
#include <thread>

namespace tasks {

namespace {
// Never destroyed: detached tasks may still be ending while the process exits,
// and must not touch a condition variable that static destruction took away.
std::mutex& g_m = *new std::mutex;
std::condition_variable& g_cv = *new std::condition_variable;
int g_running = 0;
}  // namespace

void spawn(std::function<void()> fn) {
  {
    std::lock_guard lk(g_m);
    ++g_running;
  }
  std::thread([fn = std::move(fn)] {
    fn();
    {
      std::lock_guard lk(g_m);
      --g_running;
    }
    g_cv.notify_all();
  }).detach();
}

int running() {
  std::lock_guard lk(g_m);
  return g_running;
}

bool wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lk(g_m);
  return g_cv.wait_for(lk, limit, [] { return g_running == 0; });
}

}  // namespace tasks
