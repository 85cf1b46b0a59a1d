/*
 * Runs the JSON record layer, and the settings, telegram and automation records built on it,
 * against real files below a temporary home folder. Most tests put chosen bytes on disk, call a
 * load or save, then compare the returned value or error text and the bytes left behind. A small
 * local record type stands in where the generic load and save are tested, so that its conversion
 * rules are known exactly. The threaded and forked tests rely on a save showing readers either the
 * old record or the new one whole, and on each record carrying enough to rebuild what it should
 * contain.
 */
#include "core/storage.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "automations/records.h"
#include "core/settings.h"
#include "support/test_env.h"
#include "telegram/files.h"

namespace fs = std::filesystem;
using testenv::TempHome;

namespace {

// A minimal record type for the generic load/save.
struct Rec {
  ojson v = ojson::object();
  // The marker key tells a fallback apart from a record that came from a file, since no file
  // content in these tests uses it.
  static Rec default_record() { return {ojson{{"default", true}}}; }
  // The text returned here ends up behind "malformed: " in the load error, which the `null` case
  // of LoadCases checks.
  static std::expected<Rec, std::string> from_json(const ojson& j) {
    if (!j.is_object()) return std::unexpected(std::string("expected an object"));
    return Rec{j};
  }
  ojson to_json() const { return v; }
};

// Holds more than 20,000 bytes, so a save that exposed its progress would have a wide window to be
// caught in. The fill letter follows from the tag (0 gives 'a', 27 gives 'b') and the tag is
// stored too, so a reader can rebuild the whole expected record from that one field and notice a
// mix of two writers.
Rec big_record(int tag) {
  Rec r;
  for (int i = 0; i < 100; ++i) r.v["key" + std::to_string(i)] = std::string(200, static_cast<char>('a' + tag % 26));
  r.v["tag"] = tag;
  return r;
}

// Finds temporary files by the ".tmp." in their names. The folder must exist, because the
// directory iterator throws otherwise.
std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(Paths, HomeAndDotFolder) {
  {
    // The failed home lookup must come through path building, load and save with its text
    // unchanged.
    testenv::ScopedEnv h("HOME", std::nullopt);
    EXPECT_EQ(storage::home_dir().error(), "HOME not set");
    EXPECT_EQ(storage::corvane_path("settings.json").error(), "HOME not set");
    EXPECT_EQ(storage::load_json<Rec>("x.json").error(), "HOME not set");
    EXPECT_EQ(storage::save_json("x.json", Rec{}).error(), "HOME not set");
  }
  {
    // These two bytes are not valid UTF-8, and such a value counts as no HOME at all. An empty
    // value, tested next, does count as set.
    testenv::ScopedEnv h("HOME", "\xff\xfe");
    EXPECT_EQ(storage::home_dir().error(), "HOME not set");
  }
  {
    testenv::ScopedEnv h("HOME", "");
    EXPECT_EQ(storage::home_dir().value(), fs::path(""));
  }
  testenv::ScopedEnv h("HOME", "/home/u");
  EXPECT_EQ(storage::corvane_path("automation-runs/a.json").value(),
            fs::path("/home/u/.zudozudevu/automation-runs/a.json"));
}

TEST(Storage, LoadCases) {
  TempHome home;
  auto file = home.path() / ".zudozudevu" / "r.json";
  struct Case {
    std::optional<std::string> content;
    std::string want;  // compact record, or "error:" + text prefix
  } cases[] = {
      {std::nullopt, R"({"default":true})"},
      {"", R"({"default":true})"},
      {" \n\t\r\n ", R"({"default":true})"},
      {"\xE2\x80\x83", R"({"default":true})"},  // Unicode white space only
      {R"({"a":1})", R"({"a":1})"},
      {"null", "error:r.json malformed: expected an object"},
      {"{oops", "error:r.json malformed: [json.exception.parse_error"},
      {"{\"a\":\"\xff\"}", "error:read r.json: "},
      {R"({"a":1,"a":2})", "error:r.json malformed: duplicate field `a`"},
  };
  // Removing the file first keeps one case's content out of the next, and makes the case without
  // content a truly missing file. Removing a file that is not there is no error.
  for (auto& c : cases) {
    fs::remove(file);
    if (c.content) testenv::write(file, *c.content);
    auto r = storage::load_json<Rec>("r.json");
    if (c.want.starts_with("error:")) {
      ASSERT_FALSE(r) << c.want;
      // Drops the six characters of "error:" and compares a prefix, because the parser's own
      // wording follows in some cases.
      EXPECT_TRUE(r.error().starts_with(c.want.substr(6))) << r.error();
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->v.dump(), c.want);
    }
  }
  // A folder under the record's name is a read error and must not be taken for a missing file,
  // which would give the default record.
  fs::create_directories(home.path() / ".zudozudevu" / "dir.json");
  auto r = storage::load_json<Rec>("dir.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("read dir.json: ")) << r.error();
}

TEST(Storage, SaveWritesPrettyRecordIntoNewFolders) {
  TempHome home;
  Rec r;
  // The keys are deliberately out of alphabetical order: the file must keep insertion order,
  // indent by two spaces, write empty containers on one line and end without a newline.
  r.v = ojson{{"z", 1}, {"a", ojson::array()}, {"m", ojson::object()}, {"n", {{"k", "v"}}}};
  ASSERT_TRUE(storage::save_json("automation-runs/x.json", r));
  auto text = testenv::read(home.path() / ".zudozudevu/automation-runs/x.json");
  EXPECT_EQ(text, "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {},\n  \"n\": {\n    \"k\": \"v\"\n  }\n}");
  EXPECT_TRUE(leftovers(home.path() / ".zudozudevu/automation-runs").empty());

  // A lone 0xff byte cannot be written as JSON text. The save has to fail before it touches the
  // target, so the earlier file must still be there byte for byte.
  Rec bad;
  bad.v = ojson{{"s", "\xff"}};
  auto e = storage::save_json("automation-runs/x.json", bad);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("serialize automation-runs/x.json: ")) << e.error();
  EXPECT_EQ(testenv::read(home.path() / ".zudozudevu/automation-runs/x.json"), text);
}

TEST(Storage, FailedRenameLeavesNoTemporaryFile) {
  TempHome home;
  // A file cannot be renamed over a folder, so the save gets as far as its last step and must then
  // remove the temporary file it wrote.
  fs::create_directories(home.path() / ".zudozudevu" / "taken.json" / "child");  // a non-empty folder in the way
  auto e = storage::save_json("taken.json", big_record(1));
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("rename taken.json: ")) << e.error();
  EXPECT_TRUE(leftovers(home.path() / ".zudozudevu").empty());
}

TEST(Storage, ConcurrentSavesLeaveOneWholeRecord) {
  TempHome home;
  // The reader must find a file from its first read on: a missing one is not a partial one.
  ASSERT_TRUE(storage::save_json("race.json", big_record(0)));
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t] {
      // A failed ASSERT returns from this lambda only, so the thread still ends and can be joined.
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(storage::save_json("race.json", big_record(t)));
    });
  // The reader runs until this is set. It is set after all writers are joined, so reads overlap
  // the full 400 saves, and before the reader is joined, which would otherwise wait forever.
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    while (!stop) {
      auto r = storage::load_json<Rec>("race.json");
      ASSERT_TRUE(r) << r.error();  // never a partial file
    }
  });
  for (auto& t : ts) t.join();
  stop = true;
  reader.join();
  auto r = storage::load_json<Rec>("race.json");
  ASSERT_TRUE(r);
  int tag = r->v["tag"].get<int>();
  // Which writer came last is not fixed, so the stored tag selects the record to compare with.
  EXPECT_EQ(r->v.dump(), big_record(tag).v.dump());
  EXPECT_TRUE(leftovers(home.path() / ".zudozudevu").empty());
}

TEST(Storage, WriterKilledMidSaveNeverTruncatesTheTarget) {
  TempHome home;
  ASSERT_TRUE(storage::save_json("k.json", big_record(0)));
  for (int round = 0; round < 5; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child never leaves this loop by itself; it ends by the signal. Rising tags make
      // successive records differ.
      for (int i = 1;; ++i) (void)storage::save_json("k.json", big_record(i));
    }
    // The wait grows from 20 to 48 ms over the five rounds, so that the kill falls at different
    // points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 7));
    ::kill(pid, SIGKILL);
    int st;
    ::waitpid(pid, &st, 0);
    // The child has been reaped by now, so nothing writes during this read. Temporary files are
    // not checked, as a process ended by SIGKILL runs no cleanup.
    auto r = storage::load_json<Rec>("k.json");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->v.dump(), big_record(r->v["tag"].get<int>()).v.dump());
  }
}

// Missing keys take their defaults and unknown keys are ignored, but one bad value discards the
// whole file: with theme "blue" and backend "codex", the backend comes back as "claude".
TEST(Settings, LoadFallsBackAsAWhole) {
  TempHome home;
  auto file = home.path() / ".zudozudevu/settings.json";
  const std::string defaults =
      R"({"theme":"dark","backend":"claude","telemetryOptIn":false,"notificationsEnabled":true,"experimental":{}})";
  struct Case {
    std::optional<std::string> content;
    std::string want;
  } cases[] = {
      {std::nullopt, defaults},
      {R"({"theme":"light"})",
       R"({"theme":"light","backend":"claude","telemetryOptIn":false,"notificationsEnabled":true,"experimental":{}})"},
      {R"({"fontSize":14,"backend":"codex"})",
       R"({"theme":"dark","backend":"codex","telemetryOptIn":false,"notificationsEnabled":true,"experimental":{}})"},
      {R"({"theme":"light","theme":"dark"})", defaults},
      {R"({"theme":"blue","backend":"codex"})", defaults},
      {R"({"notificationsEnabled":"yes"})", defaults},
      {R"({"theme":null})", defaults},
      {"not json", defaults},
      {"[]", defaults},
  };
  for (auto& c : cases) {
    fs::remove(file);
    if (c.content) testenv::write(file, *c.content);
    EXPECT_EQ(settings::load_settings().to_json().dump(), c.want) << c.content.value_or("(missing)");
  }
}

TEST(Settings, SaveDropsUnknownKeysAndSortsExperimental) {
  TempHome home;
  // The keys of `experimental` arrive as b, a. This JSON type keeps insertion order, so the a, b
  // order expected below has to come from the settings code.
  auto s = settings::Settings::from_json(ojson::parse(R"({"fontSize":1,"experimental":{"b":1,"a":2}})"));
  ASSERT_TRUE(s);
  auto saved = settings::save_settings(*s);
  ASSERT_TRUE(saved);
  EXPECT_EQ(
      saved->to_json().dump(),
      R"({"theme":"dark","backend":"claude","telemetryOptIn":false,"notificationsEnabled":true,"experimental":{"a":2,"b":1}})");
  auto text = testenv::read(home.path() / ".zudozudevu/settings.json");
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_EQ(text.find("fontSize"), std::string::npos);
  testenv::ScopedEnv h("HOME", std::nullopt);
  EXPECT_EQ(settings::save_settings(*s).error(), "HOME not set");
}

// A record that cannot be read is never replaced: every save of one that the
// user or an agent may edit fails with the read error and leaves the file as
// it was, however it is damaged.
TEST(Records, NeverReplacedWhenUnreadable) {
  TempHome home;
  auto root = home.path() / ".zudozudevu";
  ASSERT_TRUE(automations::save_defs({automations::AutomationDef{"a", "n", "b", "* * * * *", "claude", true, ""}}));
  struct Record {
    std::string name;
    std::function<std::expected<void, std::string>()> save;
  };
  // `telegram.json` is listed twice because it has two ways to be written, a full save and an
  // update in place, and both must refuse. Five savers and four damaged texts give 20 pairs.
  const Record records[] = {
      {"settings.json",
       [] {
         // This save returns the stored settings, so the result is reduced to success or error to
         // fit the shared signature.
         auto s = settings::save_settings(settings::Settings{});
         return s ? std::expected<void, std::string>() : std::unexpected(s.error());
       }},
      {"telegram.json", [] { return telegram::save_telegram_config_to_disk(telegram::TelegramConfig{}); }},
      {"telegram.json",
       [] { return telegram::update_telegram_config([](telegram::TelegramConfig&) { return true; }); }},
      {"telegram_state.json", [] { return telegram::save_telegram_state(telegram::TelegramState{}); }},
      {"automation-runs/a.json", [] { return automations::save_run("a", automations::AutomationRun{}); }},
  };
  const std::string damage[] = {
      // A bad value for each record.
      R"({"allowedClients":[{"id":"7"}],"theme":"blue","updateOffset":"5","recentRuns":null})",
      R"({"botToken":"t","botToken":"t","theme":"dark","theme":"dark","lastRun":null,"lastRun":null})",
      R"({"botToken":"123:abc)",  // cut short
      "{\"botToken\":\"\xff\"}",
  };
  for (const auto& r : records)
    for (const auto& text : damage) {
      auto file = root / r.name;
      testenv::write(file, text);
      auto saved = r.save();
      ASSERT_FALSE(saved) << r.name << " " << text;
      // Bytes that are not valid UTF-8 fail while reading, the other damage while parsing or
      // converting, hence two accepted prefixes.
      EXPECT_TRUE(saved.error().starts_with(r.name + " malformed: ") ||
                  saved.error().starts_with("read " + r.name + ": "))
          << saved.error();
      // The JSON parser's messages quote the text last read, so a token cut short in the file
      // could otherwise show up in the error.
      EXPECT_EQ(saved.error().find("123:abc"), std::string::npos) << saved.error();  // no content echoed
      EXPECT_EQ(testenv::read(file), text) << r.name;
    }
  // What can be read is saved over as before.
  for (const auto& r : records) {
    // White space alone counts as an empty record, not as a damaged one.
    testenv::write(root / r.name, "  \n");
    EXPECT_TRUE(r.save()) << r.name;
  }
}

// Special files in place of a record are read errors, never a wait or an
// endless read; so is a file above the size bound.
TEST(Records, OnlyRegularFilesOfBoundedSize) {
  TempHome home;
  auto root = home.path() / ".zudozudevu";
  fs::create_directories(root);
  // Opening a FIFO for reading normally blocks until a writer appears, and the device linked below
  // never reaches an end, so a loader that just read them would hang the test.
  ASSERT_EQ(::mkfifo((root / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "zero.json");
  // The first file is two bytes over the bound (4194306), the second exactly on it, so the bound
  // itself is still allowed. The oversized one is an array, and its expected error shows that size
  // is judged before content.
  testenv::write(root / "big.json", "[" + std::string(storage::kMaxRecordBytes, ' ') + "]");
  testenv::write(root / "edge.json", "{" + std::string(storage::kMaxRecordBytes - 2, ' ') + "}");
  struct Case {
    const char* name;
    const char* error;  // "" when it reads
  } cases[] = {
      {"fifo.json", "read fifo.json: not a regular file"},
      {"zero.json", "read zero.json: not a regular file"},
      {"big.json", "read big.json: larger than 4194304 bytes"},
      {"edge.json", ""},
  };
  for (const auto& c : cases) {
    auto r = storage::load_json<Rec>(c.name);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.name;
  }
  // The loaders that fall back do so at once, and the saves refuse.
  fs::rename(root / "fifo.json", root / "settings.json");
  EXPECT_EQ(settings::load_settings().to_json(), settings::Settings{}.to_json());
  EXPECT_EQ(settings::save_settings(settings::Settings{}).error(), "read settings.json: not a regular file");
  // Renaming moves the link itself, not the device it points to.
  fs::rename(root / "zero.json", root / "telegram.json");
  EXPECT_EQ(telegram::load_telegram_config(), telegram::TelegramConfig{});
  EXPECT_EQ(telegram::save_telegram_config_to_disk({}).error(), "read telegram.json: not a regular file");
  // The refused save must not have put a regular file in place of the link.
  EXPECT_TRUE(fs::is_symlink(root / "telegram.json"));
}
