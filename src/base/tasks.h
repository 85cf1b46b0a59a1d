// Tasks, channels, one-shots, loops and the clock they read. A task is a
// detached thread that may block on I/O; nothing cancels it once spawned. A loop
// is the one way to run something in the background until told to stop.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace tasks {

void spawn(std::function<void()> fn);
// Number of spawned tasks still running (tests wait for it to reach 0).
int running();
// Waits until no spawned task runs, at most `limit`; false on time-out.
bool wait_idle(std::chrono::milliseconds limit);

// Multi-producer queue. `recv` blocks until an item arrives or the channel is
// closed and drained.
template <class T>
class Channel {
 public:
  bool send(T v) {
    {
      std::lock_guard lk(m_);
      if (closed_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_one();
    return true;
  }
  void close() {
    {
      std::lock_guard lk(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // nullopt at once when nothing is queued.
  std::optional<T> try_recv() {
    std::lock_guard lk(m_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  std::optional<T> recv() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  // nullopt on time-out or when closed and drained; `timed_out` tells which.
  std::optional<T> recv_for(std::chrono::milliseconds limit, bool* timed_out = nullptr) {
    std::unique_lock lk(m_);
    bool ok = cv_.wait_for(lk, limit, [&] { return !q_.empty() || closed_; });
    if (timed_out) *timed_out = !ok;
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  bool closed() const {
    std::lock_guard lk(m_);
    return closed_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

// A value delivered once. Later sets are ignored.
template <class T>
class OneShot {
 public:
  bool set(T v) {
    {
      std::lock_guard lk(m_);
      if (v_) return false;
      v_ = std::move(v);
    }
    cv_.notify_all();
    return true;
  }
  T wait() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return v_.has_value(); });
    return *v_;
  }
  std::optional<T> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lk(m_);
    if (!cv_.wait_for(lk, limit, [&] { return v_.has_value(); })) return std::nullopt;
    return *v_;
  }
  bool is_set() const {
    std::lock_guard lk(m_);
    return v_.has_value();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::optional<T> v_;
};

// What time it is, for every loop and time limit: the wall clock (dates,
// schedules) and a steady one (pauses, lifetimes). By default the system's. A
// manual clock (tests) stands still until it is moved; copies share it, and the
// loops that pause on it wake when it moves.
struct PauseSync;  // what loops pause on (tasks.cpp)

class Clock {
 public:
  using Wall = std::chrono::system_clock;
  using Steady = std::chrono::steady_clock;

  Clock() = default;
  static Clock manual(Wall::time_point start);

  Wall::time_point now() const;
  Steady::time_point steady() const;
  // A manual clock only: both readings move forward by `d`.
  void advance(std::chrono::nanoseconds d) const;
  // Waits `d` on this clock: on a manual one the wait counts in pausing() and
  // ends once the clock has been moved past it.
  void sleep_for(std::chrono::nanoseconds d) const;
  bool is_manual() const { return manual_ != nullptr; }
  // A manual clock only: how many loops are in a timed pause on it now (a test
  // moves it once the loop it drives has settled into its pause).
  int pausing() const;

 private:
  friend class Loop;
  struct Manual;
  // A manual clock only, with `lk` held on its lock: waits until the clock
  // reads `until` or `ended` says so, counted in pausing() meanwhile.
  void wait_manual(std::unique_lock<std::mutex>& lk, Steady::time_point until,
                   const std::function<bool()>& ended) const;
  std::shared_ptr<Manual> manual_;
};

// A background loop: a thread of its own that runs a body, pauses for as long as
// the body answers, and runs it again, until the body answers nullopt or the
// loop is stopped. A stop cuts a pause short and reaches the body through its
// stop token, so that a blocking call can be abandoned (a request's `cancelled`,
// a std::stop_callback). Its owner holds it; destroying it stops it and waits
// for the body to return.
class Loop {
 public:
  using Pause = std::chrono::milliseconds;
  // A pause that only a wake or a stop ends.
  static constexpr Pause kUntilWoken = Pause::max();
  using Body = std::function<std::optional<Pause>(std::stop_token)>;

  Loop() = default;
  ~Loop() { stop(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Runs `body` at once, then after each pause it asks for on `clock`; `at_end`
  // runs last, on the loop's thread. False, and nothing done, when the loop was
  // started before.
  bool start(Body body, Clock clock = {}, std::function<void()> at_end = {});
  bool started() const;
  // Ends the current pause now, or the next one if the body is running.
  void wake();
  // Asks the loop to end: its pause ends and its token says so. Returns at once.
  void request_stop();
  // Asks the loop to end and waits until it has (never call it from the body).
  void stop();

 private:
  bool pause(Pause p);

  mutable std::mutex start_m_;
  Clock clock_;
  std::shared_ptr<PauseSync> sync_;
  std::stop_source stop_;
  bool woken_ = false;  // guarded by sync_'s lock
  std::thread thread_;
};

}  // namespace tasks
