// Tasks, channels and one-shots. A task is a detached thread that may block on
// I/O; nothing cancels it once spawned.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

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

}  // namespace tasks
