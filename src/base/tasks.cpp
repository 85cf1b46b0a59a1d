#include "base/tasks.h"

#include <atomic>
#include <thread>

namespace tasks {

namespace {
std::mutex g_m;
std::condition_variable g_cv;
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
