/*
 * Checks how automation definitions and run records are read from JSON, written back and joined,
 * and how their files behave under a temporary HOME. Definitions are strict: one bad entry makes
 * the whole list an error. A run record on disk is forgiving, since a damaged one loads as the
 * empty record. The parse tests work on strings alone, while the file tests write under
 * .zudozudevu and compare exact bytes, so key order and indentation are part of what is kept.
 */
#include "automations/records.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_env.h"

using namespace automations;
using testenv::TempHome;

namespace {

// Holds just the keys a definition must have, so id, enabled and createdAt take their defaults
// wherever it is used.
const char* kEntry = R"({"name":"n","body":"b","cron":"* * * * *","backend":"claude"})";

// A successful parse gives the empty string, which contains none of the expected messages, so a
// case that wrongly parses fails its check.
std::string defs_error(const std::string& text) {
  auto r = parse_defs(text);
  return r ? "" : r.error();
}

}  // namespace

TEST(AutomationRecords, ReadsDefaultsAndIgnoresUnknownKeys) {
  // Keys match by exact spelling: ID and created_at count as unknown and their values are not
  // type-checked. Even the repeated key inside extra is accepted. The backend and cron texts are
  // not judged here; an unknown backend shows up when the automation runs.
  auto defs =
      parse_defs(std::string("[") + kEntry + R"(,{"id":"x","name":"n2","body":"b2","cron":"c","backend":"gemini",
      "enabled":false,"createdAt":"t","extra":{"a":1,"a":2},"ID":5,"created_at":null}])");
  ASSERT_TRUE(defs) << defs.error();
  ASSERT_EQ(defs->size(), 2u);
  EXPECT_EQ((*defs)[0], (AutomationDef{"", "n", "b", "* * * * *", "claude", true, ""}));
  EXPECT_EQ((*defs)[1], (AutomationDef{"x", "n2", "b2", "c", "gemini", false, "t"}));
}

// A key that is left out and a key set to null are different things: enabled may be missing, but
// null is refused. In several cases a valid entry comes before the fault, and the result is still
// an error instead of a shorter list.
TEST(AutomationRecords, StrictReaderRejectsWholeFile) {
  struct Case {
    std::string text;
    std::string error;  // a part of the reader's message
  } cases[] = {
      {R"([{"name":"n","body":"b","backend":"claude"}])", "missing field `cron`"},
      {R"([{"name":"n","body":"b","cron":"c","backend":"claude","enabled":null}])",
       "invalid type: null, expected a boolean"},
      {R"([{"name":"n","body":"b","cron":"c","backend":"claude","createdAt":null}])", "invalid type: null"},
      {R"([{"name":"n","name":"m","body":"b","cron":"c","backend":"claude"}])", "duplicate field `name`"},
      {R"([{"name":5,"body":"b","cron":"c","backend":"claude"}])", "invalid type: integer `5`, expected a string"},
      {std::string("[") + kEntry + R"(,{"Name":"n","body":"b","cron":"c","backend":"claude"}])",
       "missing field `name`"},
      {R"({"name":"n"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {std::string("[") + kEntry + "] x", "parse error"},
      {std::string("[") + kEntry + "][]", "parse error"},
      // Positional records: values in key order.
      {R"([["id","n","b"]])", "invalid length 3, expected struct AutomationDef with 7 elements"},
      {R"([["id","n","b","c","claude",true,"t","more"]])", "invalid length 8"},
      {std::string(100000, '[') + std::string(100000, ']'), "nested deeper than 256 levels"},
  };
  for (auto& c : cases) {
    std::string e = defs_error(c.text);
    EXPECT_NE(e.find(c.error), std::string::npos) << c.text << " gave: " << e;
  }
  // Positional with the optional values left off.
  auto p = parse_defs(R"([["i","n","b","c","codex"],["j","n","b","c","claude",false]])");
  // Five values are enough, because only enabled and createdAt, the last two in key order, can be
  // left off. The id has a default in the object form but stands first here, so it must be given.
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0], (AutomationDef{"i", "n", "b", "c", "codex", true, ""}));
  EXPECT_FALSE((*p)[1].enabled);
}

TEST(AutomationRecords, RunRecordReading) {
  // Here null is a valid sessionId and reads as no value, yet recentRuns must be a list when
  // present. Each run may be an object or a positional list, and its output may be left off.
  auto r =
      parse_run(R"({"sessionId":null,"lastRun":"t","recentRuns":[{"at":"a","status":"success"},["b","error","o"]]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->session_id);
  EXPECT_EQ(r->last_run, "t");
  ASSERT_EQ(r->recent_runs.size(), 2u);
  EXPECT_EQ(r->recent_runs[0], (AutomationRunRecord{"a", "success", std::nullopt}));
  EXPECT_EQ(r->recent_runs[1], (AutomationRunRecord{"b", "error", "o"}));
  for (const char* bad : {R"({"recentRuns":null})", R"({"recentRuns":[{"at":"a"}]})", R"({"sessionId":5})"})
    EXPECT_FALSE(parse_run(bad)) << bad;
}

TEST(AutomationRecords, AutomationArgument) {
  // Definition and run fields lie side by side in one object and are sorted into def and run. The
  // other key is ignored.
  json listed = json::parse(R"({"id":"i","name":"n","body":"b","cron":"c","backend":"claude","enabled":true,
      "createdAt":"t","sessionId":null,"lastRun":null,"lastStatus":null,"lastOutput":null,
      "recentRuns":[{"at":"a","status":"success","output":null}],"other":1})");
  auto a = automation_from_json(listed);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->def.id, "i");
  EXPECT_EQ(a->run.recent_runs.size(), 1u);
  // A fault inside one nested run record fails the whole argument.
  listed["recentRuns"][0].erase("status");
  auto bad = automation_from_json(listed);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `status`");
  // The definitions file accepts positional records; this argument does not.
  EXPECT_FALSE(automation_from_json(json::array({"i", "n", "b", "c", "claude"})));
}

// Letters, digits and hyphens stay, while other characters become underscores, one per character
// and not per byte. The two bytes of the accented letter give one underscore, and x/../y gives
// four, so an id cannot lead out of the directory.
TEST(AutomationRecords, RunFileNames) {
  EXPECT_EQ(run_file("two words"), "automation-runs/two_words.json");
  EXPECT_EQ(run_file("x/../y"), "automation-runs/x____y.json");
  EXPECT_EQ(run_file("caf\xC3\xA9"), "automation-runs/caf_.json");
  EXPECT_EQ(run_file("\xF0\x9F\x98\x80!"), "automation-runs/__.json");
  EXPECT_EQ(run_file("3f2b8c1e-9d4a-4b7e-8c2f-1a2b3c4d5e6f"),
            "automation-runs/3f2b8c1e-9d4a-4b7e-8c2f-1a2b3c4d5e6f.json");
  EXPECT_EQ(run_file(""), "automation-runs/.json");
}

TEST(AutomationRecords, FilesRoundTripAndWrittenForm) {
  TempHome home;
  auto root = home.path() / ".zudozudevu";
  // Nothing there, blank files and [] all read as the empty list.
  EXPECT_TRUE(load_defs()->empty());
  testenv::write(root / "automations.json", " \n\t");
  EXPECT_TRUE(load_defs()->empty());

  testenv::write(root / "automations.json", std::string("[") + kEntry + R"(,{"name":"x"}])");
  EXPECT_EQ(load_defs().error().rfind("automations.json malformed: missing field `body`", 0), 0u)
      << load_defs().error();
  // The joined loader passes the definitions error on instead of returning an empty list.
  EXPECT_FALSE(load_automations());
  // The byte 0xFF cannot occur in UTF-8, so this is reported as a failed read and not as malformed
  // JSON.
  testenv::write(root / "automations.json", "[\xff]");
  EXPECT_EQ(load_defs().error().rfind("read automations.json: ", 0), 0u);

  // Unknown keys are gone after the next save; the file is pretty, without a final line feed.
  testenv::write(root / "automations.json", R"([{"name":"n","body":"b","cron":"c","backend":"claude","x":1}])");
  auto defs = load_defs();
  ASSERT_TRUE(defs);
  ASSERT_TRUE(save_defs(*defs));
  // Defaults are written out in full: the saved entry gains id, enabled and createdAt, which the
  // input did not have.
  EXPECT_EQ(testenv::read(root / "automations.json"),
            "[\n  {\n    \"id\": \"\",\n    \"name\": \"n\",\n    \"body\": \"b\",\n    \"cron\": \"c\",\n"
            "    \"backend\": \"claude\",\n    \"enabled\": true,\n    \"createdAt\": \"\"\n  }\n]");
  ASSERT_TRUE(save_defs({}));
  EXPECT_EQ(testenv::read(root / "automations.json"), "[]");

  AutomationRun run;
  run.session_id = "s";
  run.last_status = "success";
  // The check mark is expected back as its raw UTF-8 bytes, not as an escape sequence.
  run.recent_runs.push_back({"2025-03-01T09:00:00+00:00", "success", "ok \xE2\x9C\x93"});
  ASSERT_TRUE(save_run("a/b", run));
  EXPECT_EQ(load_run("a/b"), run);
  EXPECT_EQ(
      testenv::read(root / "automation-runs" / "a_b.json"),
      "{\n  \"sessionId\": \"s\",\n  \"lastRun\": null,\n  \"lastStatus\": \"success\",\n  \"lastOutput\": null,\n"
      "  \"recentRuns\": [\n    {\n      \"at\": \"2025-03-01T09:00:00+00:00\",\n      \"status\": \"success\",\n"
      "      \"output\": \"ok \xE2\x9C\x93\"\n    }\n  ]\n}");
  // Absent values are written as null, so the file always has the same five keys.
  ASSERT_TRUE(save_run("empty", AutomationRun{}));
  EXPECT_EQ(testenv::read(root / "automation-runs" / "empty.json"),
            "{\n  \"sessionId\": null,\n  \"lastRun\": null,\n  \"lastStatus\": null,\n  \"lastOutput\": null,\n"
            "  \"recentRuns\": []\n}");

  // A damaged run file reads as the empty record; load_automations joins in file order.
  testenv::write(root / "automation-runs" / "a_b.json", R"({"recentRuns":[{"at":"a"}]})");
  EXPECT_EQ(load_run("a/b"), AutomationRun{});
  ASSERT_TRUE(save_defs({AutomationDef{"empty", "n", "b", "c", "claude", true, ""},
                         AutomationDef{"a/b", "n", "b", "c", "claude", false, ""}}));
  // The second automation's run file is the damaged one, and the join still succeeds with both
  // entries.
  auto all = load_automations();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].def.id, "a/b");
  // The listed form is flat, definition keys first and run keys after them, which is also what
  // automation_from_json takes.
  EXPECT_EQ(to_json((*all)[0]).dump(),
            R"({"id":"empty","name":"n","body":"b","cron":"c","backend":"claude","enabled":true,"createdAt":"",)"
            R"("sessionId":null,"lastRun":null,"lastStatus":null,"lastOutput":null,"recentRuns":[]})");
}

TEST(AutomationRecords, NoHome) {
  // Without HOME there is no place for the files. Three of the calls report that; load_run has no
  // error to return and gives the empty record.
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(save_defs({}).error(), "HOME not set");
  EXPECT_EQ(save_run("x", AutomationRun{}).error(), "HOME not set");
  EXPECT_EQ(load_defs().error(), "HOME not set");
  EXPECT_EQ(load_run("x"), AutomationRun{});
}

TEST(AutomationRecords, TimeText) {
  using namespace std::chrono;
  // The fraction has no digits, three, six or nine, the shortest that is exact: 120 ms gives .120,
  // and 5 ns needs all nine digits. The offset is written as +00:00, not Z.
  system_clock::time_point t{seconds(1740819600)};  // 2025-03-01T09:00:00Z
  EXPECT_EQ(time_text(t), "2025-03-01T09:00:00+00:00");
  EXPECT_EQ(time_text(t + milliseconds(120)), "2025-03-01T09:00:00.120+00:00");
  EXPECT_EQ(time_text(t + microseconds(123456)), "2025-03-01T09:00:00.123456+00:00");
  EXPECT_EQ(time_text(t + nanoseconds(5)), "2025-03-01T09:00:00.000000005+00:00");
}

TEST(AutomationRecords, DamagedDefinitionsAreSaidOncePerStateOfTheFile) {
  TempHome home;
  auto file = home.path() / ".zudozudevu" / "automations.json";
  auto lines_of = [](const std::string& log) { return std::count(log.begin(), log.end(), '\n'); };
  DefsFaultNotice notice;
  testenv::write(file, std::string("[") + kEntry + ",]");
  testing::internal::CaptureStderr();
  // Each pass loads the file again and gets the same error, as a scheduler's repeated ticks would;
  // three calls must leave one line.
  for (int tick = 0; tick < 3; ++tick) notice.say(load_defs().error());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_of(log), 1) << log;
  // The loader's error does not contain the full path, so the notice adds it.
  EXPECT_NE(log.find("[automations] no automation runs until " + file.string() +
                     " is repaired: automations.json "
                     "malformed: "),
            std::string::npos)
      << log;
  // Another edit, still damaged: said again, once.
  testenv::write(file, std::string("[") + kEntry + ",,]");
  testing::internal::CaptureStderr();
  for (int tick = 0; tick < 3; ++tick) notice.say(load_defs().error());
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()), 1);
}
