/*
 * Checks the automation commands, first the validation rules on their own, then the full set
 * through a dispatcher driver that works in a temporary home. The second test is one long story:
 * its steps share automations.json and the run files, so the later list indexes and sizes depend
 * on the saves and deletes before them. Requests carry an id, and the helpers wait for the
 * matching answer before the next one is sent. Definitions and run results are stored apart, and
 * the listing joins them into one object.
 */
#include "automations/commands.h"

#include <regex>

#include <gtest/gtest.h>

#include "automations/cron.h"
#include "automations/records.h"
#include "support/dispatch_driver.h"
#include "support/test_env.h"

using namespace automations;
namespace fs = std::filesystem;

namespace {

// PATH holds nothing but the folder of fakes, so a backend such as claude is found there and no
// installed one is started. HOME keeps the data files inside the temporary folder.
std::map<std::string, std::optional<std::string>> driver_env(const testenv::TempDir& home) {
  return {{"PATH", testenv::fakes_dir().string()}, {"HOME", home.path().string()}};
}

// The driver returns the lines up to the answer, so the answer is the last one and anything
// printed before it is ignored. With no lines at all, the check fails and a null value is
// returned.
json answer(testenv::DispatchDriver& d, int id, const std::string& cmd, const json& args) {
  d.send(id, cmd, args);
  auto lines = d.until_answer(id);
  EXPECT_FALSE(lines.empty()) << cmd;
  return lines.empty() ? json() : lines.back();
}

std::string error_of(testenv::DispatchDriver& d, int id, const std::string& cmd, const json& args) {
  json a = answer(d, id, cmd, args);
  // The default of true makes an answer without an "ok" field fail here instead of passing as an
  // error.
  EXPECT_EQ(a.value("ok", true), false) << a.dump();
  return a.value("error", "");
}

// A valid definition without id or createdAt. Keys in changes replace the defaults or are added,
// so a test names only what it is about.
json automation(json changes = json::object()) {
  json a = {{"name", "Daily"}, {"body", "check"}, {"cron", "0 9 * * 1-5"}, {"backend", "claude"}};
  a.update(changes);
  return a;
}

}  // namespace

TEST(AutomationCommands, ValidationOrderAndTexts) {
  const std::string kNoDate =
      "invalid cron: the schedule never fires: no date matches its day of month, month, day of week and year";
  // Several rows break two rules at once to fix the order of the checks: an empty name is reported
  // before a bad cron, empty instructions before an unknown backend, and the backend before the
  // cron. Backend names must match exactly, so a capital letter or a leading space is refused.
  struct Case {
    json changes;
    std::string error;
  } cases[] = {
      {{{"name", "  "}, {"cron", "bad"}}, "automation name cannot be empty"},
      {{{"body", "\n\n"}, {"backend", "x"}}, "automation instructions cannot be empty"},
      {{{"backend", "Claude"}, {"cron", "bad"}}, "unsupported automation backend: Claude"},
      {{{"backend", " claude"}}, "unsupported automation backend:  claude"},
      {{{"cron", "0 9 * * 8"}}, "invalid cron: "},
      {{{"cron", "0 9 * * * 20x5"}}, "invalid cron: "},
      // Schedules that parse but never fire.
      {{{"cron", "0 0 30 2 *"}}, kNoDate},
      {{{"cron", "0 0 31 4,6,9,11 *"}}, kNoDate},
      {{{"cron", "0 0 29 2 * 2027"}}, kNoDate},
      {{{"cron", "0 0 1 1 * 2020"}}, "invalid cron: the schedule never fires again: its last time has passed"},
      {{{"cron", "0 0 1 1 * 2026"}}, "invalid cron: the schedule never fires again: its last time has passed"},
  };
  // A fixed time keeps the table independent of the day it runs. On 1 June 2026 the schedule for 1
  // January 2026 is already over, while the one for 31 December 2026 in the list below can still
  // fire.
  auto now = *parse_rfc3339("2026-06-01T12:00:00Z");
  for (auto& c : cases) {
    AutomationDef d{"", "Daily", "check", "0 9 * * 1-5", "claude", true, ""};
    if (c.changes.contains("name")) d.name = c.changes["name"];
    if (c.changes.contains("body")) d.body = c.changes["body"];
    if (c.changes.contains("backend")) d.backend = c.changes["backend"];
    if (c.changes.contains("cron")) d.cron = c.changes["cron"];
    auto r = validate_def(d, now);
    // Must stop the test on success, because error() may not be read from a result that holds no
    // error.
    ASSERT_FALSE(r) << c.changes.dump();
    // Finding the text at position 0 is a prefix test, so rows with just "invalid cron: " leave
    // the rest of the message open.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  for (const char* fires : {" 0 9 * * 1-5 ", "0 9 * * 1-5 2030", "0 0 29 2 *", "0 0 31 * *", "59 23 31 12 * 2026"})
    EXPECT_TRUE(validate_def(AutomationDef{"", "n", "b", fires, "codex", true, ""}, now)) << fires;
}

TEST(AutomationCommands, ThroughTheDispatcher) {
  testenv::TempDir home;
  fs::path root = home.path() / ".zudozudevu";
  testenv::DispatchDriver d(driver_env(home));

  EXPECT_EQ(answer(d, 1, "list_automations", json::object()), json::parse(R"({"id":1,"ok":true,"value":[]})"));
  // Delete without a file writes the empty list.
  EXPECT_EQ(answer(d, 2, "delete_automation", {{"id", "none"}}), json::parse(R"({"id":2,"ok":true,"value":null})"));
  EXPECT_EQ(testenv::read(root / "automations.json"), "[]");

  // Two saves without id or createdAt: two UUIDs, each with its own time; spaces stay.
  json first = answer(d, 3, "save_automation", {{"automation", automation({{"cron", " 0 9 * * 1-5 "}})}})["value"];
  json second = answer(d, 4, "save_automation", {{"automation", automation()}})["value"];
  // The third group must start with 4 and the fourth with 8, 9, a or b, which is the form of a
  // random (version 4) UUID.
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), uuid)) << first;
  EXPECT_NE(first["id"], second["id"]);
  EXPECT_TRUE(std::regex_match(first["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << first;
  EXPECT_EQ(first["cron"], " 0 9 * * 1-5 ");

  // The result carries the run file's values, not the argument's; the whole listed
  // object is accepted back.
  AutomationRun run;
  run.last_status = "success";
  {
    // save_run is called from the test itself, which has its own HOME; the driver got its one
    // through driver_env. The block ends the override as soon as the file is written.
    testenv::ScopedEnv h("HOME", home.path().string());
    ASSERT_TRUE(save_run(first["id"].get<std::string>(), run));
  }
  json listed = answer(d, 5, "list_automations", json::object())["value"];
  ASSERT_EQ(listed.size(), 2u);
  json edited = listed[0];
  // The name belongs to the definition and is saved. lastStatus and sessionId belong to the run
  // file, so "error" and "from-page" are ignored: the result keeps "success" and a null session.
  edited["name"] = "Renamed";
  edited["lastStatus"] = "error";
  edited["sessionId"] = "from-page";
  json saved = answer(d, 6, "save_automation", {{"automation", edited}})["value"];
  EXPECT_EQ(saved["name"], "Renamed");
  EXPECT_EQ(saved["lastStatus"], "success");
  EXPECT_EQ(saved["sessionId"], nullptr);
  EXPECT_EQ(answer(d, 7, "list_automations", json::object())["value"][0]["name"], "Renamed");  // in place

  // A non-empty unknown id is appended under that id.
  json appended = answer(d, 8, "save_automation", {{"automation", automation({{"id", "mine"}})}})["value"];
  EXPECT_EQ(appended["id"], "mine");
  EXPECT_EQ(answer(d, 9, "list_automations", json::object())["value"].size(), 3u);

  // A bad argument fails before anything is touched.
  std::string before = testenv::read(root / "automations.json");
  // This entry has "at" but no "status", so the argument can't be read as an automation at all,
  // and the save ends before validation.
  edited["recentRuns"] = json::array({{{"at", "t"}}});
  EXPECT_NE(error_of(d, 10, "save_automation", {{"automation", edited}}).find("missing field `status`"),
            std::string::npos);
  EXPECT_EQ(error_of(d, 11, "save_automation", {{"automation", automation({{"name", ""}})}}),
            "automation name cannot be empty");
  EXPECT_EQ(testenv::read(root / "automations.json"), before);

  // Run now; reset the session; delete removes the definition and its run file.
  json ran = answer(d, 12, "run_automation_now", {{"id", "mine"}});
  EXPECT_EQ(ran, json::parse(R"({"id":12,"ok":true,"value":null})"));
  // "mine" was appended last, so it is at index 2. Its result is already there, which means that
  // the command answers only after the run has ended.
  json after = answer(d, 13, "list_automations", json::object())["value"][2];
  EXPECT_EQ(after["lastStatus"], "success");
  EXPECT_EQ(after["lastOutput"], "Hello from claude");
  EXPECT_EQ(after["sessionId"], "4f0c6f4e-6a8e-4a38-9d0b-2f1f3c7d9b11");
  EXPECT_EQ(error_of(d, 14, "run_automation_now", {{"id", "ghost"}}), "automation ghost not found");
  EXPECT_EQ(answer(d, 15, "reset_automation_session", {{"id", "mine"}})["value"], nullptr);
  EXPECT_EQ(answer(d, 16, "list_automations", json::object())["value"][2]["sessionId"], nullptr);
  // An id that names no automation gets no run file.
  EXPECT_EQ(error_of(d, 17, "reset_automation_session", {{"id", "no def"}}), "automation no def not found");
  EXPECT_FALSE(fs::exists(root / "automation-runs" / "no_def.json"));

  // Shows that the run file exists first; without this, the check after the delete would pass even
  // if no file had ever been written.
  ASSERT_TRUE(fs::exists(root / "automation-runs" / "mine.json"));
  EXPECT_EQ(answer(d, 18, "delete_automation", {{"id", "mine"}})["value"], nullptr);
  EXPECT_FALSE(fs::exists(root / "automation-runs" / "mine.json"));
  EXPECT_EQ(answer(d, 19, "list_automations", json::object())["value"].size(), 2u);

  // A damaged file is reported and never overwritten.
  testenv::write(root / "automations.json", "[1]");
  // "[1]" is valid JSON, but its element is not an automation. The commands that write must fail
  // on reading it, before they save, or the user's file would be lost. Reusing id 20 works because
  // each answer is awaited before the next request.
  for (auto cmd : {"list_automations", "delete_automation", "save_automation", "reset_automation_session"}) {
    json args = std::string(cmd) == "delete_automation" || std::string(cmd) == "reset_automation_session"
                    ? json{{"id", "x"}}
                : std::string(cmd) == "save_automation" ? json{{"automation", automation()}}
                                                        : json::object();
    EXPECT_EQ(error_of(d, 20, cmd, args).rfind("automations.json malformed: ", 0), 0u) << cmd;
  }
  EXPECT_EQ(testenv::read(root / "automations.json"), "[1]");
  // Missing arguments are the bridge's own refusal.
  EXPECT_NE(error_of(d, 21, "delete_automation", json::object()).find("missing required key id"), std::string::npos);
}
