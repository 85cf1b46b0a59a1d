#include "core/storage.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using testenv::TempHome;

namespace {

// A minimal record type for the generic load/save.
struct Rec {
  ojson v = ojson::object();
  static Rec default_record() { return {ojson{{"default", true}}}; }
  static std::expected<Rec, std::string> from_json(const ojson& j) {
    if (!j.is_object()) return std::unexpected(std::string("expected an object"));
    return Rec{j};
  }
  ojson to_json() const { return v; }
};

Rec big_record(int tag) {
  Rec r;
  for (int i = 0; i < 100; ++i) r.v["key" + std::to_string(i)] = std::string(200, static_cast<char>('a' + tag % 26));
  r.v["tag"] = tag;
  return r;
}

std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(Paths, HomeAndDotFolder) {
  {
    testenv::ScopedEnv h("HOME", std::nullopt);
    EXPECT_EQ(storage::home_dir().error(), "HOME not set");
    EXPECT_EQ(storage::corvane_path("settings.json").error(), "HOME not set");
    EXPECT_EQ(storage::load_json<Rec>("x.json").error(), "HOME not set");
    EXPECT_EQ(storage::save_json("x.json", Rec{}).error(), "HOME not set");
  }
  {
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
  for (auto& c : cases) {
    fs::remove(file);
    if (c.content) testenv::write(file, *c.content);
    auto r = storage::load_json<Rec>("r.json");
    if (c.want.starts_with("error:")) {
      ASSERT_FALSE(r) << c.want;
      EXPECT_TRUE(r.error().starts_with(c.want.substr(6))) << r.error();
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->v.dump(), c.want);
    }
  }
  fs::create_directories(home.path() / ".zudozudevu" / "dir.json");
  auto r = storage::load_json<Rec>("dir.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("read dir.json: ")) << r.error();
}

TEST(Storage, SaveWritesPrettyRecordIntoNewFolders) {
  TempHome home;
  Rec r;
  r.v = ojson{{"z", 1}, {"a", ojson::array()}, {"m", ojson::object()}, {"n", {{"k", "v"}}}};
  ASSERT_TRUE(storage::save_json("automation-runs/x.json", r));
  auto text = testenv::read(home.path() / ".zudozudevu/automation-runs/x.json");
  EXPECT_EQ(text, "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {},\n  \"n\": {\n    \"k\": \"v\"\n  }\n}");
  EXPECT_TRUE(leftovers(home.path() / ".zudozudevu/automation-runs").empty());

  Rec bad;
  bad.v = ojson{{"s", "\xff"}};
  auto e = storage::save_json("automation-runs/x.json", bad);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("serialize automation-runs/x.json: ")) << e.error();
  EXPECT_EQ(testenv::read(home.path() / ".zudozudevu/automation-runs/x.json"), text);
}

TEST(Storage, FailedRenameLeavesNoTemporaryFile) {
  TempHome home;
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
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(storage::save_json("race.json", big_record(t)));
    });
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
  EXPECT_EQ(r->v.dump(), big_record(tag).v.dump());
  EXPECT_TRUE(leftovers(home.path() / ".zudozudevu").empty());
}

TEST(Storage, WriterKilledMidSaveNeverTruncatesTheTarget) {
  TempHome home;
  ASSERT_TRUE(storage::save_json("k.json", big_record(0)));
  for (int round = 0; round < 5; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 1;; ++i) (void)storage::save_json("k.json", big_record(i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 7));
    ::kill(pid, SIGKILL);
    int st;
    ::waitpid(pid, &st, 0);
    auto r = storage::load_json<Rec>("k.json");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->v.dump(), big_record(r->v["tag"].get<int>()).v.dump());
  }
}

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
