/*
 * Sends commands by name and JSON arguments through core::dispatch and checks the answers, the
 * wording of argument errors and the declared argument keys. Tests that run commands use a
 * Fixture, whose call() blocks until the handler has answered. Those that reach the settings file
 * create a TempHome before it, so that reads and writes land there. The last two tests look at the
 * declarations themselves, first through core::Args with a small key list, then across the whole
 * command table.
 */
#include "core/dispatcher.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "base/tasks.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

using namespace std::chrono_literals;

namespace {

struct Fixture {
  // Members are built in this order and destroyed in reverse, so the sink handed to the App is
  // there for the App's whole life.
  testenv::RecordingSink sink;
  core::App application{core::Context{}, sink};

  // Dispatches and waits for the answer; nullopt when not handled.
  std::optional<core::Result> call(const std::string& name, json args) {
    // Shared with the callback, so an answer that comes after the wait has given up still finds a
    // live object.
    auto done = std::make_shared<tasks::OneShot<core::Result>>();
    if (!core::dispatch(application, name, std::move(args), [done](core::Result r) { done->set(std::move(r)); }))
      return std::nullopt;
    // Running out of time also returns nullopt, but records a failure, which sets it apart from a
    // name that was not handled.
    auto r = done->wait_for(10s);
    EXPECT_TRUE(r) << name << " never answered";
    return r;
  }
};

}  // namespace

TEST(Dispatcher, NamesMatchExactly) {
  Fixture f;
  // A different case, a trailing space, a dash for the underscore and the empty name must all go
  // unhandled.
  for (std::string name : {"Consent_version", "consent_version ", "", "consent-version"})
    EXPECT_FALSE(f.call(name, json::object())) << name;
  EXPECT_EQ(core::not_found_text("nope"), "Command nope not found");
}

TEST(Dispatcher, ConsentVersionAnswersWithoutFiles) {
  testenv::TempHome home;
  Fixture f;
  auto r = f.call("consent_version", json::object());
  // The outer value says the command was handled and answered, the inner one that it succeeded;
  // **r is then the JSON answer.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "1.5");
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(Dispatcher, ArgumentErrors) {
  testenv::TempHome home;
  Fixture f;
  // A required key set to null reads like a missing one. A value that is there but wrong gets the
  // parser's own message after the same prefix.
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {json{{"settings", nullptr}},
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {json{{"settings", json{{"theme", "blue"}}}},
       "invalid args `settings` for command `save_settings`: unknown variant `blue`, expected one of `light`, `dark`, "
       "`system`"},
      {json{{"settings", json{{"telemetryOptIn", 1}}}},
       "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a boolean"},
  };
  for (auto& c : cases) {
    auto r = f.call("save_settings", c.args);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), c.want);
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".zudozudevu/settings.json"));  // no side effect
}

TEST(Dispatcher, SettingsRoundTripThroughCommands) {
  testenv::TempHome home;
  Fixture f;
  auto saved = f.call("save_settings", json{{"settings", json{{"theme", "light"}, {"backend", "codex"}}}});
  ASSERT_TRUE(saved && *saved);
  auto loaded = f.call("load_settings", json::object());
  ASSERT_TRUE(loaded && *loaded);
  // save_settings answers with the settings as stored, so reading them back must give the same
  // text, key order included.
  EXPECT_EQ((**loaded).dump(), (**saved).dump());
  EXPECT_EQ((**loaded)["backend"], "codex");
}

// A settings.json that cannot be read shows as the defaults, is named by
// get_settings_fault and is never saved over.
TEST(Dispatcher, AnUnreadableSettingsFileIsKeptAndNamed) {
  testenv::TempHome home;
  Fixture f;
  auto fault = f.call("get_settings_fault", json::object());
  ASSERT_TRUE(fault && *fault);
  // No file yet is not a fault, so the answer is null.
  EXPECT_EQ(**fault, ojson(nullptr));
  auto file = home.path() / ".zudozudevu" / "settings.json";
  testenv::write(file, R"({"theme":"blue","backend":"codex"})");
  const std::string why = "settings.json malformed: unknown variant `blue`, expected one of `light`, `dark`, `system`";
  fault = f.call("get_settings_fault", json::object());
  ASSERT_TRUE(fault && *fault);
  EXPECT_EQ(**fault, ojson(why));
  auto loaded = f.call("load_settings", json::object());
  ASSERT_TRUE(loaded && *loaded);
  // The backend in the file is valid, yet one bad field makes the whole file count as unreadable,
  // so the default shows instead of "codex".
  EXPECT_EQ((**loaded)["backend"], "claude");
  auto saved = f.call("save_settings", json{{"settings", json{{"theme", "light"}}}});
  ASSERT_TRUE(saved && !*saved);
  EXPECT_EQ(saved->error(), why);
  EXPECT_EQ(testenv::read(file), R"({"theme":"blue","backend":"codex"})");
}

// A handler can read only the keys its command declares, each as declared, so the
// declarations (compared with the page's table of commands) cannot go stale.
TEST(Dispatcher, ArgumentReadsFollowTheDeclaration) {
  // A trailing "?" marks a key as optional. "other" is present in the JSON but not declared here,
  // and that alone makes reading it an error.
  const core::ArgKeys keys = {"name", "limit?"};
  core::Args a("cmd", json{{"name", "x"}, {"limit", 3}, {"other", 1}}, keys);
  EXPECT_EQ(a.str("name"), "x");
  EXPECT_EQ(a.opt_integer("limit"), 3);
  struct Case {
    std::function<void()> read;
    std::string want;
  } cases[] = {
      {[&] { a.str("other"); }, "`other` for command `cmd`: the command does not declare this argument"},
      {[&] { a.opt_value("nam"); }, "`nam` for command `cmd`: the command does not declare this argument"},
      {[&] { a.opt_str("name"); }, "`name` for command `cmd`: read as optional, declared as required"},
      {[&] { a.integer("limit"); }, "`limit` for command `cmd`: read as required, declared as optional"},
  };
  for (auto& c : cases) {
    try {
      c.read();
      // Reached only when the read returns instead of throwing.
      ADD_FAILURE() << c.want;
    } catch (const core::ArgError& e) {
      EXPECT_EQ(e.what(), "invalid args " + c.want);
    }
  }
}

TEST(Dispatcher, EveryCommandDeclaresItsKeysOnce) {
  auto all = core::command_table().keys_json();
  // Keeps the loop below from passing on an empty table.
  EXPECT_GT(all.size(), 40u);
  for (auto& [name, keys] : all.items()) {
    std::set<std::string> seen;
    for (auto& k : keys) {
      std::string bare = k.get<std::string>();
      // Without the mark, "limit" and "limit?" count as the same key declared twice.
      if (bare.ends_with('?')) bare.pop_back();
      EXPECT_FALSE(bare.empty()) << name;
      EXPECT_TRUE(seen.insert(bare).second) << name << " declares `" << bare << "` twice";
    }
  }
  EXPECT_EQ(all["load_session"], ojson({"sessionId", "source?", "cwd?", "limit?", "beforeIdx?"}));
}
