#include "base/tasks.h"

#include <gtest/gtest.h>

#include "support/wait.h"

using namespace std::chrono_literals;
using tasks::Loop;

namespace {

// What a loop's body saw, for the test thread to look at.
struct Runs {
  std::mutex m;
  std::vector<tasks::Clock::Steady::time_point> at;  // the clock's steady reading at each run
  size_t count() {
    std::lock_guard lk(m);
    return at.size();
  }
  tasks::Clock::Steady::time_point last() {
    std::lock_guard lk(m);
    return at.back();
  }
};

}  // namespace

TEST(TasksLoop, RunsAtOncePausesAsAskedAndStopCutsThePauseShort) {
  Runs runs;
  bool ended_on_loop_thread = false;
  std::thread::id loop_thread;
  {
    Loop loop;
    tasks::Clock clock;
    EXPECT_FALSE(loop.started());
    ASSERT_TRUE(loop.start(
        [&](std::stop_token) -> Loop::Pause {
          std::lock_guard lk(runs.m);
          loop_thread = std::this_thread::get_id();
          runs.at.push_back(clock.steady());
          return 1h;
        },
        clock, [&] { ended_on_loop_thread = std::this_thread::get_id() == loop_thread; }));
    EXPECT_TRUE(loop.started());
    EXPECT_FALSE(loop.start([](std::stop_token) { return Loop::Pause(0); })) << "a loop starts once";
    ASSERT_TRUE(testenv::wait_until([&] { return runs.count() == 1; }));
    loop.wake();  // the hour's pause ends now
    ASSERT_TRUE(testenv::wait_until([&] { return runs.count() == 2; }));
    // The destructor stops it within its hour's pause.
  }
  EXPECT_EQ(runs.count(), 2u);
  EXPECT_TRUE(ended_on_loop_thread);
}

TEST(TasksLoop, PausesOnAManualClockUntilItHasMovedFarEnough) {
  auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  tasks::Clock clock = tasks::Clock::manual(start);
  tasks::Clock copy = clock;  // copies share the one manual clock
  Runs runs;
  Loop loop;
  loop.start(
      [&](std::stop_token) -> Loop::Pause {
        std::lock_guard lk(runs.m);
        runs.at.push_back(clock.steady());
        return 10s;
      },
      clock);
  ASSERT_TRUE(testenv::wait_until([&] { return runs.count() == 1 && clock.pausing() == 1; }));
  auto first = runs.last();
  copy.advance(9s);
  copy.advance(1s);
  ASSERT_TRUE(testenv::wait_until([&] { return runs.count() == 2; }));
  EXPECT_EQ(runs.last() - first, 10s) << "the second run waited for the whole pause, not for the first move";
  EXPECT_EQ(clock.now(), start + 10s);
  loop.stop();
  copy.advance(1h);
  EXPECT_EQ(runs.count(), 2u);
}

TEST(TasksLoop, StopReachesABlockedBodyAndEndsTheLoop) {
  // A body blocked in a call of its own is cut short through its stop token.
  std::atomic<bool> blocked{false}, woke{false};
  Loop loop;
  loop.start([&](std::stop_token stop) -> std::optional<Loop::Pause> {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    blocked = true;
    woke = cv.wait(lk, stop, [] { return false; }) || stop.stop_requested();
    return 0ms;
  });
  ASSERT_TRUE(testenv::wait_until([&] { return blocked.load(); }));
  loop.stop();
  EXPECT_TRUE(woke);

  // A body that answers nothing ends the loop by itself.
  std::atomic<int> runs{0};
  tasks::OneShot<bool> ended;
  Loop once;
  once.start(
      [&](std::stop_token) -> std::optional<Loop::Pause> {
        ++runs;
        return std::nullopt;
      },
      {}, [&] { ended.set(true); });
  EXPECT_TRUE(ended.wait_for(10s));
  EXPECT_EQ(runs, 1);
}
