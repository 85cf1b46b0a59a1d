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

// The lock and condition variable loops pause on: a loop's own, or a manual
// clock's, shared by every loop on it, so that moving the clock wakes them all.
struct PauseSync {
  std::mutex m;
  std::condition_variable cv;
};

struct Clock::Manual {
  std::atomic<int64_t> wall_ns;
  std::atomic<int64_t> steady_ns;
  std::shared_ptr<PauseSync> sync = std::make_shared<PauseSync>();
  int pausing = 0;  // guarded by sync's lock
};

Clock Clock::manual(Wall::time_point start) {
  Clock c;
  c.manual_ = std::make_shared<Manual>();
  c.manual_->wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  c.manual_->steady_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
  return c;
}

Clock::Wall::time_point Clock::now() const {
  if (!manual_) return Wall::now();
  return Wall::time_point(std::chrono::duration_cast<Wall::duration>(std::chrono::nanoseconds(manual_->wall_ns)));
}

Clock::Steady::time_point Clock::steady() const {
  if (!manual_) return Steady::now();
  return Steady::time_point(std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(manual_->steady_ns)));
}

void Clock::advance(std::chrono::nanoseconds d) const {
  if (!manual_) return;
  {
    // Under the loops' lock, so that none misses the move between its look at
    // the clock and its wait.
    std::lock_guard lk(manual_->sync->m);
    manual_->wall_ns += d.count();
    manual_->steady_ns += d.count();
  }
  manual_->sync->cv.notify_all();
}

void Clock::sleep_for(std::chrono::nanoseconds d) const {
  if (d <= std::chrono::nanoseconds::zero()) return;
  if (!manual_) {
    std::this_thread::sleep_for(d);
    return;
  }
  std::unique_lock lk(manual_->sync->m);
  wait_manual(lk, steady() + d, [] { return false; });
}

void Clock::wait_manual(std::unique_lock<std::mutex>& lk, Steady::time_point until,
                        const std::function<bool()>& ended) const {
  ++manual_->pausing;
  while (!ended() && steady() < until) manual_->sync->cv.wait(lk);
  --manual_->pausing;
}

int Clock::pausing() const {
  if (!manual_) return 0;
  std::lock_guard lk(manual_->sync->m);
  return manual_->pausing;
}

bool Loop::start(Body body, Clock clock, std::function<void()> at_end) {
  std::lock_guard lk(start_m_);
  if (sync_) return false;
  clock_ = std::move(clock);
  sync_ = clock_.manual_ ? clock_.manual_->sync : std::make_shared<PauseSync>();
  try {
    thread_ = std::thread([this, body = std::move(body), at_end = std::move(at_end)] {
      std::stop_token token = stop_.get_token();
      while (!token.stop_requested()) {
        std::optional<Pause> p = body(token);
        if (!p || !pause(*p)) break;
      }
      if (at_end) at_end();
    });
  } catch (...) {
    sync_.reset();
    throw;
  }
  return true;
}

bool Loop::started() const {
  std::lock_guard lk(start_m_);
  return sync_ != nullptr;
}

bool Loop::pause(Pause p) {
  std::unique_lock lk(sync_->m);
  auto ended = [&] { return woken_ || stop_.stop_requested(); };
  if (p > Pause::zero()) {
    if (p == kUntilWoken) {
      sync_->cv.wait(lk, ended);
    } else if (clock_.is_manual()) {
      clock_.wait_manual(lk, clock_.steady() + p, ended);
    } else {
      sync_->cv.wait_for(lk, p, ended);
    }
  }
  woken_ = false;
  return !stop_.stop_requested();
}

void Loop::wake() {
  std::lock_guard lk(start_m_);
  if (!sync_) return;
  {
    std::lock_guard slk(sync_->m);
    woken_ = true;
  }
  sync_->cv.notify_all();
}

void Loop::request_stop() {
  std::lock_guard lk(start_m_);
  // A stop callback the body registered runs here, on the caller's thread.
  stop_.request_stop();
  if (!sync_) return;
  { std::lock_guard slk(sync_->m); }
  sync_->cv.notify_all();
}

void Loop::stop() {
  request_stop();
  std::thread t;
  {
    std::lock_guard lk(start_m_);
    t = std::move(thread_);
  }
  // Joined without the lock: the body may still wake or stop this loop meanwhile.
  if (t.joinable()) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();  // its body returns, then it ends
    else t.join();
  }
}

}  // namespace tasks
