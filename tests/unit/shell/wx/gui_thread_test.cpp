// gui_thread::Caller against a stand-in event loop: one thread that runs queued
// jobs in order, and that can stop running them (as a loop that has ended).
#include "shell/wx/gui_thread.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class FakeLoop {
 public:
  FakeLoop() : thread_([this] { run(); }) {}
  ~FakeLoop() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  gui_thread::Loop loop(bool accepts = true) {
    return {[this] { return std::this_thread::get_id() == thread_.get_id(); },
            [this, accepts](std::function<void()> job) {
              if (!accepts) return false;
              {
                std::lock_guard lk(m_);
                queue_.push_back(std::move(job));
                ++queued_;
              }
              cv_.notify_all();
              return true;
            }};
  }

  // From now on jobs stay queued and never run, as after the loop has ended.
  void end() {
    std::lock_guard lk(m_);
    ended_ = true;
  }
  // Waits until `n` jobs have been queued in all.
  bool wait_queued(size_t n) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, 30s, [&] { return queued_ >= n; });
  }
  // Runs what stayed queued after end() (on the calling thread).
  void run_leftovers() {
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lk(m_);
      left.swap(queue_);
    }
    for (auto& j : left) j();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || (!ended_ && !queue_.empty()); });
      if (stop_) return;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      job();
      lk.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t queued_ = 0;
  bool ended_ = false, stop_ = false;
  std::thread thread_;
};

// Runs f on its own thread and gives up after a generous limit, so a deadlock
// fails the test instead of hanging it.
template <class F>
auto within_limit(F f) {
  auto fut = std::async(std::launch::async, std::move(f));
  EXPECT_EQ(fut.wait_for(60s), std::future_status::ready) << "the call did not come back";
  return fut;
}

TEST(GuiThreadCaller, RunsOnTheGuiThreadAndAnswersWithTheOutcome) {
  FakeLoop fl;
  gui_thread::Caller gui(fl.loop());

  std::thread::id ran_on;
  auto value = gui.call([&] {
    ran_on = std::this_thread::get_id();
    return 42;
  });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(ran_on, fl.id());

  // Work that has not finished is not answered: the side effect is there.
  bool done = false;
  auto slow = gui.call([&] {
    std::this_thread::sleep_for(50ms);
    done = true;
  });
  EXPECT_TRUE(slow.has_value());
  EXPECT_TRUE(done);

  // The work's own error comes back as it is, and so does a thrown one's text.
  auto failed = gui.call([]() -> std::expected<void, std::string> { return std::unexpected(std::string("no tray")); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no tray");
  auto ok = gui.call([]() -> std::expected<int, std::string> { return 7; });
  EXPECT_EQ(ok.value_or(0), 7);
  auto threw = gui.call([]() -> int { throw std::runtime_error("menu broke"); });
  ASSERT_FALSE(threw.has_value());
  EXPECT_EQ(threw.error(), "menu broke");
}

TEST(GuiThreadCaller, OnTheGuiThreadRunsAtOnceWithoutWaitingOnItself) {
  FakeLoop fl;
  gui_thread::Caller gui(fl.loop());
  auto fut = within_limit([&] {
    // The outer work runs on the GUI thread and calls the shell again, as a
    // menu or tray handler does.
    return gui.call([&] {
      auto inner = gui.call([&] { return std::this_thread::get_id() == fl.id(); });
      return inner.value_or(false);
    });
  });
  auto r = fut.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
}

TEST(GuiThreadCaller, CallsFromManyThreadsRunOneAtATime) {
  FakeLoop fl;
  gui_thread::Caller gui(fl.loop());
  int counter = 0;  // touched on the GUI thread only
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) (void)gui.call([&] { ++counter; });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 800);
}

TEST(GuiThreadCaller, AtShutdownWaitingAndLaterCallsAnswerAnErrorAndTheWorkNeverRuns) {
  FakeLoop fl;
  gui_thread::Caller gui(fl.loop());
  fl.end();
  std::atomic<bool> ran{false};
  auto waiting = std::async(std::launch::async, [&] { return gui.call([&] { ran = true; }); });
  ASSERT_TRUE(fl.wait_queued(1));
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "answered before the work ran";

  gui.close();
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  auto r = waiting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), gui_thread::kClosedText);

  auto later = within_limit([&] {
                 return gui.call([&] {
                   ran = true;
                   return 1;
                 });
               }).get();
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), gui_thread::kClosedText);

  // A job the ended loop still held must not run once its caller has its answer.
  fl.run_leftovers();
  EXPECT_FALSE(ran.load());
}

TEST(GuiThreadCaller, WithoutAnEventLoopAnswersAnError) {
  FakeLoop fl;
  gui_thread::Caller gui(fl.loop(/*accepts=*/false));
  auto r = within_limit([&] { return gui.call([] { return 1; }); }).get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), gui_thread::kNoLoopText);
}

}  // namespace
