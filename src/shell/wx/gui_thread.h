// Running work on the GUI thread for a caller on any thread, and handing the
// caller what the work returned. Toolkit objects may only be touched on the GUI
// thread, yet the shell's methods are called from worker threads too; each of
// them goes through Caller::call, so a caller always gets the real outcome of
// its work and never an answer given before the work ran.
//
// The toolkit is reached through the two functions of a Loop, so this part
// needs no display (and no wx) and is tested on its own.
#pragma once
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace gui_thread {

// The answer to a call made once the event loop has ended (or that was still
// queued when it ended).
inline constexpr const char* kClosedText = "the application is shutting down";
// The answer when the job could not be queued at all (no event loop yet).
inline constexpr const char* kNoLoopText = "the GUI event loop is not running";

struct Loop {
  // True on the GUI thread.
  std::function<bool()> is_gui_thread;
  // Queues a job for the GUI thread's event loop; false when there is no loop
  // to queue it on. Called from any thread.
  std::function<bool(std::function<void()>)> post;
};

// What call(f) answers: f's own std::expected<U, std::string> as it is, any
// other result T as std::expected<T, std::string> (void included).
template <class T>
struct Outcome {
  using type = std::expected<T, std::string>;
};
template <class U>
struct Outcome<std::expected<U, std::string>> {
  using type = std::expected<U, std::string>;
};
template <class F>
using outcome_t = typename Outcome<std::invoke_result_t<F&>>::type;

// Runs f and turns what it returned, or what it threw, into its outcome.
template <class F>
outcome_t<F> run_to_outcome(F& f) {
  using R = outcome_t<F>;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      return R{};
    } else {
      return R(f());
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown error"));
  }
}

class Caller {
 public:
  explicit Caller(Loop loop) : loop_(std::move(loop)) {}
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // Runs f on the GUI thread and waits until it has run. On the GUI thread
  // itself f runs at once (a handler calling the shell does not wait on
  // itself). The answer is what f returned, the text of what it threw, or
  // kClosedText / kNoLoopText when it never ran. f must be copyable.
  template <class F>
  outcome_t<F> call(F f) {
    using R = outcome_t<F>;
    if (loop_.is_gui_thread()) return run_to_outcome(f);
    auto job = std::make_shared<Job<R>>();
    {
      std::lock_guard lk(m_);
      if (closed_) return std::unexpected(std::string(kClosedText));
      pending_.insert(job);
    }
    bool queued = loop_.post([job, f]() mutable {
      if (!job->start()) return;  // answered already: the loop was closed
      job->finish(run_to_outcome(f));
    });
    if (!queued) job->abandon(kNoLoopText);
    R r = job->wait();
    std::lock_guard lk(m_);
    pending_.erase(job);
    return r;
  }

  // The event loop has ended: every call still waiting for its job to start,
  // and every later call from another thread, answers kClosedText. Any thread.
  void close() {
    std::lock_guard lk(m_);
    closed_ = true;
    for (auto& job : pending_) job->abandon(kClosedText);
  }

 private:
  struct JobBase {
    virtual ~JobBase() = default;
    // Answers with `why` unless the job has started.
    virtual void abandon(const char* why) = 0;
  };

  template <class R>
  struct Job : JobBase {
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    std::optional<R> result;

    bool start() {
      std::lock_guard lk(m);
      if (started) return false;
      started = true;
      return true;
    }
    void finish(R r) {
      {
        std::lock_guard lk(m);
        result.emplace(std::move(r));
      }
      cv.notify_all();
    }
    void abandon(const char* why) override {
      {
        std::lock_guard lk(m);
        if (started) return;
        started = true;
        result.emplace(std::unexpected(std::string(why)));
      }
      cv.notify_all();
    }
    R wait() {
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return result.has_value(); });
      return std::move(*result);
    }
  };

  Loop loop_;
  std::mutex m_;
  bool closed_ = false;
  std::set<std::shared_ptr<JobBase>> pending_;
};

}  // namespace gui_thread
