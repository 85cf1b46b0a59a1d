#include <gtest/gtest.h>

#include "app/startup_answers.h"
#include "base/tasks.h"
#include "support/fake_agents.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

struct Fixture {
  testenv::TempHome home;
  testenv::RecordingSink sink;
  app::App application{app::Context{}, sink};

  // take() and the answer it gives; nullopt when it does not answer.
  std::optional<app::Result> take(const std::string& name, std::chrono::steady_clock::duration fresh_for = 10s) {
    auto done = std::make_shared<tasks::OneShot<app::Result>>();
    if (!startup_answers::take(application, name, [done](app::Result r) { done->set(std::move(r)); }, fresh_for))
      return std::nullopt;
    auto r = done->wait_for(30s);
    EXPECT_TRUE(r) << name << " never answered";
    return r;
  }
  app::Result fresh(const std::string& name) {
    auto done = std::make_shared<tasks::OneShot<app::Result>>();
    EXPECT_TRUE(app::dispatch(application, name, json::object(), [done](app::Result r) { done->set(std::move(r)); }));
    return done->wait_for(30s).value_or(std::unexpected(std::string("never answered")));
  }
  ~Fixture() { tasks::wait_idle(30s); }
};

std::string text(const app::Result& r) { return r ? r->dump() : "error: " + r.error(); }

bool all_answered(app::App& a) {
  for (const auto& q : startup_answers::asked(a))
    if (q.answered_ms == 0) return false;
  return true;
}

}  // namespace

// The first call gets what was asked at start, even when the machine has
// changed since (here the agent programs went away); every later call runs the
// command afresh. Commands not asked ahead are not answered by it at all.
TEST(StartupAnswers, FirstCallGetsTheAnswerAskedAtStart) {
  Fixture f;
  std::string with_agents;
  {
    testenv::FakePath agents;
    with_agents = text(f.fresh("list_backends"));
    startup_answers::start(f.application);
    // Taken at once, the answer may still be on its way: it comes when it is in.
    auto r = f.take("list_backends");
    ASSERT_TRUE(r);
    EXPECT_EQ(text(*r), with_agents);
    ASSERT_TRUE(testenv::wait_until([&] { return all_answered(f.application); }, 30s));
  }
  testenv::FakePath none({});
  EXPECT_FALSE(f.take("list_backends"));
  EXPECT_NE(text(f.fresh("list_backends")), with_agents);
  // An error is an answer too (no Corvane CLI on PATH here), passed on as it is.
  auto cli = f.take("check_corvane_cli");
  ASSERT_TRUE(cli);
  EXPECT_FALSE(*cli);
  EXPECT_FALSE(f.take("consent_version"));

  auto asked = startup_answers::asked(f.application);
  ASSERT_EQ(asked.size(), startup_answers::commands().size());
  for (const auto& q : asked) EXPECT_LE(q.started_ms, q.answered_ms) << q.command;
}

// An answer older than the caller allows is not used, and stays for a caller
// who allows it; asking twice at start runs nothing twice.
TEST(StartupAnswers, StaleAnswersAreNotUsed) {
  Fixture f;
  testenv::FakePath agents;
  startup_answers::start(f.application);
  startup_answers::start(f.application);
  EXPECT_EQ(startup_answers::asked(f.application).size(), startup_answers::commands().size());
  ASSERT_TRUE(testenv::wait_until([&] { return all_answered(f.application); }, 30s));
  EXPECT_FALSE(f.take("check_corvane_auth", 0s));
  EXPECT_TRUE(f.take("check_corvane_auth"));
  EXPECT_FALSE(f.take("check_corvane_auth"));
}
