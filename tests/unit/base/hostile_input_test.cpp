// Hostile and oversized requests through the real test driver: deep nesting,
// giant values, numbers past the signed range, and what a killed save leaves.
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/json_util.h"
#include "base/process.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One zz-dispatch run over these request lines; its output lines by id.
std::map<int, json> dispatch(const fs::path& home, const std::vector<std::string>& lines) {
  // The driver gets a HOME of its own, so whatever it saves lands in the test's temporary
  // directory. All requests go to one process through its stdin, one per line, so a request that
  // brought it down would also cost the answers to those after it.
  proc::Options o;
  o.argv = {(testenv::binary_dir() / "tests/zz-dispatch").string()};
  o.env["HOME"] = home.string();
  o.env["PATH"] = "/usr/bin:/bin";
  std::string in;
  for (auto& l : lines) in += l + "\n";
  auto r = proc::run(o, 60s, in);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  std::map<int, json> out;
  // The failure is already recorded; the empty map then makes the callers' checks fail too.
  if (!r) return out;
  EXPECT_TRUE(r->status.success()) << r->status.to_string() << "\n" << r->err.substr(0, 2000);
  std::istringstream s(r->out);
  for (std::string line; std::getline(s, line);) {
    // A line that is not JSON throws here and fails the test. JSON without an integer id is
    // skipped, and a repeated id keeps the last answer.
    auto v = json::parse(line);
    if (v.contains("id") && v["id"].is_number_integer()) out[v["id"].get<int>()] = v;
  }
  return out;
}

// Wraps inner in depth arrays, so nested(2) is "[[1]]". Putting the result in an object adds one
// level more.
std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Pastes cmd and args_json in as they are, with no escaping, so args_json must already be JSON.
// That lets a test send a number such as 9223372036854775808 exactly as written.
std::string request(int id, const std::string& cmd, const std::string& args_json) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args_json + "}";
}

}  // namespace

TEST(HostileInput, DeepNestingIsRefusedBeforeAnythingCopiesIt) {
  testenv::TempHome home;
  auto out = dispatch(home.path(),
                      {
                          request(1, "save_settings", R"({"settings":{"experimental":{"x":)" + nested(150000) + "}}}"),
                          request(2, "consent_version", "{\"x\":" + nested(300) + "}"),
                          request(3, "consent_version", "{\"x\":" + nested(200) + "}"),
                      });
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1]["error"], "invalid request for command `save_settings`: nested deeper than 256 levels");
  EXPECT_EQ(out[2]["error"], "invalid request for command `consent_version`: nested deeper than 256 levels");
  EXPECT_EQ(out[3]["value"], "1.5");  // a sane depth still goes through, and the driver lived on
  // The refused save must not have written a settings file.
  EXPECT_FALSE(fs::exists(home.path() / ".zudozudevu/settings.json"));

  // Stored files are held to the same bound.
  EXPECT_EQ(json_util::parse_strict(nested(257)).error(), "nested deeper than 256 levels");
  // The bound is inclusive: 256 levels pass and 257 do not.
  EXPECT_TRUE(json_util::parse_strict(nested(256)));
  EXPECT_FALSE(json_util::parse(nested(1000)));
}

TEST(HostileInput, SettingsRecordsAreBounded) {
  testenv::TempHome home;
  // Builds an otherwise ordinary settings record in which only `experimental` varies, so a refusal
  // can be put down to that member.
  auto settings = [](const std::string& experimental) {
    return R"({"settings":{"theme":"dark","backend":"claude","telemetryOptIn":false,"notificationsEnabled":true,"experimental":)" +
           experimental + "}}";
  };
  auto out = dispatch(home.path(),
                      {
                          request(1, "save_settings", settings("{\"x\":" + nested(100) + "}")),
                          request(2, "save_settings", settings(R"({"log":")" + std::string(100000, 'a') + R"("})")),
                          request(3, "save_settings", settings(R"({"flag":true,"list":[1,2,3]})")),
                      });
  // A hundred levels stay below the 256 allowed for a request, so this save gets past that check
  // and is stopped by the tighter limit of 16 for `experimental`.
  EXPECT_EQ(out[1]["error"], "settings too large: `experimental` is nested deeper than 16 levels");
  EXPECT_EQ(out[2]["error"], "settings too large: `experimental` holds more than 65536 bytes");
  EXPECT_EQ(out[3]["value"]["experimental"], (json{{"flag", true}, {"list", {1, 2, 3}}}));
  // Only the small third record may be on disk; the 100000-byte text of the second would push the
  // file far past this size.
  EXPECT_LT(fs::file_size(home.path() / ".zudozudevu/settings.json"), 1000u);
}

TEST(HostileInput, ErrorTextsStayReadableAndNumbersKeepTheirSign) {
  testenv::TempHome home;
  // 10 << 20 is 10485760 bytes, so an error that echoed the value whole would be 10 MiB long.
  const std::string huge(10 << 20, 'n');
  auto out = dispatch(home.path(), {
                                       request(1, huge, "{}"),
                                       request(2, "install_backend", R"({"name":")" + huge + R"("})"),
                                       request(3, "load_session", R"({"sessionId":5})"),
                                       request(4, "load_session", R"({"sessionId":")" + huge + R"("})"),
                                       request(5, "load_session", R"({"sessionId":"s","limit":9223372036854775808})"),
                                       request(6, "load_session", R"({"sessionId":"s","limit":-1})"),
                                       request(7, "read_chat_attachment", R"({"path":[")" + huge + R"("]})"),
                                   });
  ASSERT_EQ(out.size(), 7u);
  for (auto& [id, answer] : out) {
    ASSERT_TRUE(answer.contains("error")) << id;
    auto e = answer["error"].get<std::string>();
    // 2000 characters at three bytes each, 6000 bytes, which leaves room for characters such as
    // the ellipsis that take three bytes in UTF-8.
    EXPECT_LE(e.size(), 2000u * 3) << id;
  }
  auto error = [&](int id) { return out[id]["error"].get<std::string>(); };
  // 99 letters and the ellipsis make 100 characters of the name.
  EXPECT_EQ(error(1), "Command " + std::string(99, 'n') + "… not found");
  EXPECT_TRUE(error(2).ends_with("…")) << error(2).substr(0, 200);
  EXPECT_EQ(error(3),
            "invalid args `sessionId` for command `load_session`: invalid type: integer `5`, expected a string");
  // This limit is 2^63, one more than the largest int64_t. It must be echoed as sent, not wrapped
  // to a negative number, while a real -1 keeps its sign and is refused as a usize instead.
  EXPECT_EQ(
      error(5),
      "invalid args `limit` for command `load_session`: invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(error(6), "invalid args `limit` for command `load_session`: invalid value: integer `-1`, expected usize");
}

TEST(HostileInput, TemporaryFilesOfGoneWritersAreRemovedByTheNextSave) {
  testenv::TempHome home;
  fs::path dir = home.path() / ".zudozudevu";
  // A pid that no process has: a fresh child's, after it has been reaped.
  proc::Options o;
  o.argv = {"true"};
  auto done = proc::run(o);
  ASSERT_TRUE(done);
  pid_t gone = 0;
  {
    auto c = proc::spawn(o);
    ASSERT_TRUE(c);
    // The id is noted before the wait. Until the child is reaped it remains as a zombie and its id
    // still counts as taken.
    gone = c->pid();
    c->wait();
  }
  // In these names the number after ".tmp." is the id of the process that wrote the file, which
  // decides whether the file is an abandoned one.
  const std::string stale = "automations.tmp." + std::to_string(gone) + ".1734000000000000000.7";
  const std::string live = "settings.tmp.1.1734000000000000000.3";  // pid 1 is always there
  // This test process is alive while the driver runs, so a file under its id must stay.
  const std::string mine = "settings.tmp." + std::to_string(::getpid()) + ".1734000000000000000.4";
  for (auto& name : {stale, live, mine, std::string("notes.tmp.x.1.2"), std::string("keep.json")})
    testenv::write(dir / name, "{");
  auto out = dispatch(home.path(), {request(1, "save_settings", R"({"settings":{}})")});
  EXPECT_TRUE(out[1].contains("value")) << out[1].dump();
  // Saving the settings also clears the leftover of another file, automations, so the clean-up is
  // not tied to the name being saved.
  EXPECT_FALSE(fs::exists(dir / stale));
  // Kept are the files of two living processes, a name with "x" where the process id belongs, a
  // file that is not temporary, and the settings just saved.
  for (auto& name :
       {live, mine, std::string("notes.tmp.x.1.2"), std::string("keep.json"), std::string("settings.json")})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
}
