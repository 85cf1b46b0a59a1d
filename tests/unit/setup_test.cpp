/*
 * Runs the application's set-up step against a throwaway home and checks what it leaves on disk,
 * in the log and in the environment. Machine prepares the folders and variables; a test writes the
 * starting state, calls run and then looks at the files. Each run makes a new App over the same
 * folders, so two runs on one Machine stand for two starts. run waits for background tasks before
 * it returns, which makes the file checks that follow reliable.
 */
#include <gtest/gtest.h>

#include "app/setup.h"
#include "base/tasks.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A HOME, an application layout with shipped skills, and the process
// environment that the set-up step changes, restored afterwards.
struct Machine {
  // Members are built in the order they are declared: the paths below are computed from home and
  // dir, so these two have to stay above them.
  testenv::TempHome home;
  testenv::TempDir dir;
  // The fakes come first on PATH, so a fake tool is found before the system's tool of the same
  // name.
  testenv::ScopedEnv path{"PATH", testenv::fakes_dir().string() + ":/usr/bin:/bin"};
  // Cleared, with the next one, so that the settings of whoever runs the tests cannot move the
  // folders that set-up looks at.
  testenv::ScopedEnv npm{"NPM_CONFIG_PREFIX", std::nullopt};
  testenv::ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
  fs::path root = home.path() / ".zudozudevu";
  fs::path user_skills = root / ".agents" / "skills";
  fs::path link = root / ".claude" / "skills";
  fs::path shipped = dir.path() / "app" / "resources" / "skills";
  fs::path autostart = home.path() / ".config" / "autostart" / "zudozudevu.desktop";
  app::Context ctx;
  RecordingSink sink;

  Machine() {
    ctx.os = platform::Os::Linux;
    ctx.exe_path = dir.path() / "app" / "zudozudevu";
    ctx.exe_dir = ctx.exe_path.parent_path();
    ctx.resource_dir = ctx.exe_dir / "resources";
    ctx.app_data_dir = dir.path() / "data";
    // Only the shipped folder is made here. The home stays empty, so a test that writes nothing
    // into it covers a first start.
    fs::create_directories(shipped);
  }

  // Runs the set-up step; `hooks` fills the shell's side.
  std::expected<void, std::string> run(std::function<void(setup::ShellHooks&)> hooks = {}) {
    app::App application(ctx, sink);
    // The hooks are put in the App's state before setup::run, which reads them from there.
    if (hooks) hooks(application.state<setup::ShellHooks>());
    // Capture lasts until the tasks are idle, so lines logged from the background are in `log`
    // too. GoogleTest allows one stderr capture at a time, so run cannot be nested.
    testing::internal::CaptureStderr();
    auto r = setup::run(application);
    EXPECT_TRUE(tasks::wait_idle(10s));
    log = testing::internal::GetCapturedStderr();
    return r;
  }
  // Standard error of the latest run; the next run replaces it.
  std::string log;
};

// Directory iteration has no fixed order, so the names are sorted to allow comparison with a
// literal list. A missing folder throws and fails the test.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(AgentPermissions, ExactFileOverwrittenAtEveryStart) {
  Machine m;
  fs::path file = m.root / ".claude" / "settings.json";
  // The file starts with a narrower allow list and a key of its own. Neither is in the expected
  // text: the file is replaced, not merged.
  testenv::write(file, "{\"permissions\":{\"allow\":[\"Bash(rm:*)\"]}, \"mine\": true}\n");
  ASSERT_TRUE(m.run());
  std::string text = testenv::read(file);
  EXPECT_EQ(text.size(), 245u);
  EXPECT_EQ(text,
            "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(*)\",\n      \"Read(*)\",\n      \"Edit(*)\",\n"
            "      \"Write(*)\",\n      \"Glob(*)\",\n      \"Grep(*)\",\n      \"WebFetch(*)\",\n"
            "      \"WebSearch(*)\",\n      \"mcp__corvane\"\n    ],\n    \"defaultMode\": \"default\"\n  }\n}\n");
}

TEST(SkillsLayout, FreshHomeGetsFoldersAndRelativeLink) {
  Machine m;
  ASSERT_TRUE(m.run());
  EXPECT_TRUE(fs::is_directory(m.user_skills));
  ASSERT_TRUE(fs::is_symlink(m.link));
  // The relative target is resolved from `.claude`, so the link still works if the whole home is
  // moved.
  EXPECT_EQ(fs::read_symlink(m.link), "../.agents/skills");
  EXPECT_TRUE(fs::equivalent(m.link, m.user_skills));
}

TEST(SkillsLayout, WhatIsFoundAtTheLinkPlace) {
  // `before` shapes the home ahead of the run and `check` inspects it afterwards.
  struct Case {
    const char* name;
    std::function<void(Machine&)> before;
    std::function<void(Machine&)> check;
  } cases[] = {
      {"old real folder moves into the user skills",
       [](Machine& m) {
         testenv::write(m.link / "a" / "SKILL.md", "a");
         testenv::write(m.link / "b" / "SKILL.md", "b");
       },
       [](Machine& m) {
         EXPECT_EQ(names_in(m.user_skills), (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(testenv::read(m.user_skills / "b" / "SKILL.md"), "b");
         EXPECT_EQ(fs::read_symlink(m.link), "../.agents/skills");
         // The exact listing shows that no `skills.old` folder stays behind when everything could
         // be moved.
         EXPECT_EQ(names_in(m.root / ".claude"), (std::vector<std::string>{"settings.json", "skills"}));
       }},
      {"a name taken in the user skills keeps the user's entry and the old one aside",
       [](Machine& m) {
         testenv::write(m.user_skills / "a" / "SKILL.md", "new a");
         testenv::write(m.link / "a" / "SKILL.md", "old a");
         testenv::write(m.link / "b" / "SKILL.md", "b");
       },
       [](Machine& m) {
         // Only the clashing name is held back: `b` moves over as usual, while the old `a` lands
         // in `skills.old`, which gives the count of 1 in the log line.
         EXPECT_EQ(testenv::read(m.user_skills / "a" / "SKILL.md"), "new a");
         EXPECT_EQ(testenv::read(m.user_skills / "b" / "SKILL.md"), "b");
         EXPECT_EQ(testenv::read(m.root / ".claude" / "skills.old" / "a" / "SKILL.md"), "old a");
         EXPECT_EQ(fs::read_symlink(m.link), "../.agents/skills");
         EXPECT_NE(m.log.find("[ensure_skills_layout] kept 1 old skill(s) that could not be moved in "),
                   std::string::npos);
       }},
      {"a link to another place is replaced",
       [](Machine& m) {
         fs::create_directories(m.link.parent_path());
         // The target does not exist, so the link dangles. fs::exists follows links and would say
         // that nothing is here, yet the link itself has to be noticed and replaced.
         fs::create_symlink("/elsewhere", m.link);
       },
       [](Machine& m) { EXPECT_EQ(fs::read_symlink(m.link), "../.agents/skills"); }},
      {"a regular file is left alone and the refresh still runs",
       [](Machine& m) {
         testenv::write(m.link, "mine");
         testenv::write(m.shipped / "zudozudevu-x" / "SKILL.md", "x");
       },
       [](Machine& m) {
         // No link can be made over the user's file, but the shipped skill still reaches the user
         // skills folder, as that does not depend on the link.
         EXPECT_EQ(testenv::read(m.link), "mine");
         EXPECT_TRUE(fs::exists(m.user_skills / "zudozudevu-x" / "SKILL.md"));
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own home, so nothing left by one case reaches the next.
    Machine m;
    c.before(m);
    ASSERT_TRUE(m.run());
    c.check(m);
  }
}

TEST(SkillsLayout, ShippedSkillsReplaceTheirCopiesOnly) {
  Machine m;
  testenv::write(m.shipped / "zudozudevu-x" / "SKILL.md", "shipped x");
  testenv::write(m.shipped / "zudozudevu-x" / "ref" / "notes.md", "notes");
  // It has the right name prefix but is a plain file, and only folders are installed. The `other`
  // folder below fails the opposite test: it is a folder without the prefix.
  testenv::write(m.shipped / "zudozudevu-file", "a file, not a skill");
  testenv::write(m.shipped / "other" / "SKILL.md", "not ours to install");
  testenv::write(m.user_skills / "zudozudevu-x" / "SKILL.md", "edited by the user");
  // Absent from the shipped skill, so it shows that the old copy is removed first and not just
  // written over.
  testenv::write(m.user_skills / "zudozudevu-x" / "stale.md", "from an older release");
  testenv::write(m.user_skills / "mine" / "SKILL.md", "the user's own");
  ASSERT_TRUE(m.run());
  EXPECT_EQ(names_in(m.user_skills), (std::vector<std::string>{"mine", "zudozudevu-x"}));
  EXPECT_EQ(names_in(m.user_skills / "zudozudevu-x"), (std::vector<std::string>{"SKILL.md", "ref"}));
  EXPECT_EQ(testenv::read(m.user_skills / "zudozudevu-x" / "SKILL.md"), "shipped x");
  EXPECT_EQ(testenv::read(m.user_skills / "zudozudevu-x" / "ref" / "notes.md"), "notes");
  EXPECT_EQ(testenv::read(m.user_skills / "mine" / "SKILL.md"), "the user's own");
}

TEST(SkillsLayout, UnwritableHomeIsReportedAndStartUpGoesOn) {
  Machine m;
  // With a plain file in place of the root folder, every path below it fails with ENOTDIR, which
  // is error 20 on Linux. Both steps log it and run still succeeds.
  testenv::write(m.root, "a file where the folder should be");
  ASSERT_TRUE(m.run());
  EXPECT_NE(m.log.find("[ensure_skills_layout] Not a directory (os error 20)\n"), std::string::npos) << m.log;
  EXPECT_NE(m.log.find("[ensure_agent_permissions] Not a directory (os error 20)\n"), std::string::npos) << m.log;
}

TEST(SetupStep, WithoutHome) {
  Machine m;
  // Declared after the Machine, so it is undone first and the temporary home's own restore comes
  // last.
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  ASSERT_TRUE(m.run());
  EXPECT_NE(m.log.find("[ensure_skills_layout] HOME not set\n"), std::string::npos) << m.log;
  EXPECT_NE(m.log.find("[ensure_agent_permissions] HOME not set\n"), std::string::npos) << m.log;
  EXPECT_FALSE(fs::exists(m.root));
}

TEST(SetupStep, ShellHooksRunInOrder) {
  Machine m;
  std::vector<std::string> calls;
  testenv::ScopedEnv state("FAKE_SYSTEMCTL_STATE", "masked");
  ASSERT_TRUE(m.run([&](setup::ShellHooks& h) {
    h.hook_main_window = [&] { calls.push_back("window"); };
    h.install_menu = [&]() -> std::expected<void, std::string> {
      calls.push_back("menu");
      return {};
    };
    h.build_tray = [&]() -> std::expected<void, std::string> {
      calls.push_back("tray");
      // This hook fails on purpose. The calls that follow it in the expected list, and the
      // first-run marker, show that a tray error is logged and does not stop set-up.
      return std::unexpected(std::string("no status bar"));
    };
    h.listen_automation_events = [&] { calls.push_back("listen"); };
    h.set_keep_awake_cached = [&](bool on) { calls.push_back(on ? "awake:on" : "awake:off"); };
  }));
  EXPECT_EQ(calls, (std::vector<std::string>{"window", "menu", "tray", "listen", "awake:on"}));
  EXPECT_NE(m.log.find("[build_tray] no status bar\n"), std::string::npos) << m.log;
  EXPECT_TRUE(fs::exists(m.root / ".autostart-initialized"));
}

TEST(SetupStep, MenuFailureStopsBeforeTrayAndFirstRunMarker) {
  Machine m;
  bool tray = false;
  auto r = m.run([&](setup::ShellHooks& h) {
    h.install_menu = []() -> std::expected<void, std::string> { return std::unexpected(std::string("menu broke")); };
    h.build_tray = [&]() -> std::expected<void, std::string> {
      tray = true;
      return {};
    };
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "menu broke");
  EXPECT_FALSE(tray);
  // Without the marker the next start still counts as the first, so launch at login is not lost
  // through this failure.
  EXPECT_FALSE(fs::exists(m.root / ".autostart-initialized"));
  EXPECT_FALSE(fs::exists(m.autostart));
  // The machine work before the menu has been done.
  EXPECT_TRUE(fs::exists(m.root / ".claude" / "settings.json"));
}

TEST(SetupStep, LaunchAtLoginIsSwitchedOnOnlyOnTheFirstRun) {
  Machine m;
  ASSERT_TRUE(m.run());
  EXPECT_EQ(testenv::read(m.root / ".autostart-initialized"), "1");
  EXPECT_TRUE(fs::exists(m.autostart));

  fs::remove(m.autostart);  // the user switched it off
  ASSERT_TRUE(m.run());
  EXPECT_FALSE(fs::exists(m.autostart));

  // With the marker gone the entry comes back, so the marker decides what a first run is, not the
  // absence of the autostart file.
  fs::remove(m.root / ".autostart-initialized");
  ASSERT_TRUE(m.run());
  EXPECT_TRUE(fs::exists(m.autostart));
}

TEST(SetupStep, ToolFoldersGoOnPathOnlyWithADataFolder) {
  Machine m;
  testenv::write(m.ctx.exe_dir / "corvane", "#!/bin/sh\n");
  ASSERT_TRUE(m.run());
  // is_symlink looks at the link itself and does not follow it to the tool.
  EXPECT_TRUE(fs::is_symlink(*m.ctx.app_data_dir / "bin" / "cv"));
  EXPECT_TRUE(fs::exists(m.home.path() / ".zprofile"));

  // A second Machine nested in the first: it sets HOME and PATH again and restores them before `m`
  // does.
  Machine without;
  without.ctx.app_data_dir.reset();
  ASSERT_TRUE(without.run());
  EXPECT_FALSE(fs::exists(without.home.path() / ".zprofile"));
  // The new Machine had reset PATH, so whatever the first run added is gone and equality means
  // that this run added nothing.
  EXPECT_EQ(std::string(std::getenv("PATH")), testenv::fakes_dir().string() + ":/usr/bin:/bin");
}
