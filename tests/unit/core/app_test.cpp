#include "core/app.h"

#include <gtest/gtest.h>

#include "base/tasks.h"
#include "support/recording_sink.h"
#include "support/wait.h"

namespace {

std::mutex g_m;
std::vector<std::string> g_events;

void note(const std::string& e) {
  std::lock_guard lk(g_m);
  g_events.push_back(e);
}

struct Counter {
  std::atomic<int> n{0};
  ~Counter() { note("counter gone"); }
};

// A state that holds a loop using another state.
struct Worker {
  tasks::Loop loop;
  void stop() {
    loop.stop();
    note("worker stopped");
  }
};

}  // namespace

// A loop may use any state until it has ended: the App stops every state that
// holds one before it lets any state go.
TEST(CoreApp, StopsItsLoopsBeforeItsStatesGo) {
  {
    std::lock_guard lk(g_m);
    g_events.clear();  // a repeated run starts afresh
  }
  {
    testenv::RecordingSink sink;
    core::App app(core::Context{}, sink);
    auto& counter = app.state<Counter>();
    app.state<Worker>().loop.start([&app](std::stop_token) -> tasks::Loop::Pause {
      ++app.state<Counter>().n;
      return std::chrono::milliseconds(1);
    });
    ASSERT_TRUE(testenv::wait_until([&] { return counter.n > 3; }));
  }
  std::lock_guard lk(g_m);
  EXPECT_EQ(g_events, (std::vector<std::string>{"worker stopped", "counter gone"}));
}
