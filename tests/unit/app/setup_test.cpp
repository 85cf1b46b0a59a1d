/*
 * Runs the application's set-up step against a temporary HOME and checks what it leaves behind:
 * the agent permissions, the skills folders, the menu and tray, the login entry and PATH. A test
 * arranges files in a Machine, calls its run, and then looks at the disk, the captured log and the
 * recording shell. Trouble with the skills, the permissions or the tray is logged and set-up goes
 * on, while a menu failure ends it with an error. Running the same Machine again stands for a
 * later start with the same HOME.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include "app/tray.h"
#include "base/tasks.h"
#include "support/recording_shell.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A HOME, an application layout with shipped skills, and the process
// environment that the set-up step changes, restored afterwards.
struct Machine {
  // The paths below are computed from home and dir once, at construction, so they stay valid when
  // a test unsets HOME later.
  testenv::TempHome home;
  testenv::TempDir dir;
  // The fake programs come first, so they are found before the system's own.
  testenv::ScopedEnv path{"PATH", testenv::fakes_dir().string() + ":/usr/bin:/bin"};
  testenv::ScopedEnv npm{"NPM_CONFIG_PREFIX", std::nullopt};
  // Unset, so that the login entry lands under .config in HOME, where autostart expects it.
  testenv::ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
  fs::path root = home.path() / ".zudozudevu";
  fs::path user_skills = root / ".agents" / "skills";
  fs::path link = root / ".claude" / "skills";
  fs::path shipped = dir.path() / "app" / "resources" / "skills";
  fs::path autostart = home.path() / ".config" / "autostart" / "zudozudevu.desktop";
  core::Context ctx;
  testenv::RecordingSink sink;

  Machine() {
    ctx.os = platform::Os::Linux;
    ctx.exe_path = dir.path() / "app" / "zudozudevu";
    ctx.exe_dir = ctx.exe_path.parent_path();
    ctx.resource_dir = ctx.exe_dir / "resources";
    ctx.app_data_dir = dir.path() / "data";
    // This also makes the executable's folder and the resource folder, which are its parents.
    fs::create_directories(shipped);
  }

  // Runs the set-up step without a desktop shell, or with `shell` and `hooks`.
  std::expected<void, std::string> run(app::ShellApi* shell = nullptr,
                                       std::function<void(setup::ShellHooks&)> hooks = {}) {
    // A new application for each call, as at a real start; changes a test makes to ctx between
    // calls take effect here.
    core::App application(ctx, sink);
    // The shell and the hooks have to be in place before the step runs, as it uses both.
    if (shell) app::set_shell(application, shell);
    if (hooks) hooks(application.state<setup::ShellHooks>());
    testing::internal::CaptureStderr();
    auto r = setup::run(application);
    // Background tasks must finish before the capture ends and the application goes out of scope,
    // so that what they log and write can be checked. This is an EXPECT because gtest's ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(tasks::wait_idle(10s));
    log = testing::internal::GetCapturedStderr();
    // Copied out now, because the application is gone once this returns.
    keep_awake_shown = tray::snapshot(application).keep_awake;
    return r;
  }
  std::string log;
  bool keep_awake_shown = false;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Folders are listed in no particular order, so the names are sorted to compare with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

// A shell whose menu bar cannot be set.
struct MenuFailingShell : testenv::RecordingShell {
  std::expected<void, std::string> set_app_menu(const std::vector<menu::Submenu>&) override {
    return std::unexpected(std::string("menu broke"));
  }
};

}  // namespace

TEST(AgentPermissions, ExactFileOverwrittenAtEveryStart) {
  Machine m;
  fs::path file = m.root / ".claude" / "settings.json";
  // Neither the user's permission nor the unrelated key survives: the file is written anew, not
  // merged.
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
  // The target is relative to the folder that holds the link, so from .claude it leads up to the
  // root and down into .agents/skills.
  EXPECT_EQ(fs::read_symlink(m.link), "../.agents/skills");
  EXPECT_TRUE(fs::equivalent(m.link, m.user_skills));
}

TEST(SkillsLayout, WhatIsFoundAtTheLinkPlace) {
  // Each case prepares the disk in before, and check looks at it after one run.
  struct Case {
    const char* name;
    std::function<void(Machine&)> before;
    std::function<void(Machine&)> check;
  } cases[] = {
      {"old real folder moves into the user skills",
       [](Machine& m) {
         // Writing below the link's path makes a real folder there.
         testenv::write(m.link / "a" / "SKILL.md", "a");
         testenv::write(m.link / "b" / "SKILL.md", "b");
       },
       [](Machine& m) {
         EXPECT_EQ(names_in(m.user_skills), (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(testenv::read(m.user_skills / "b" / "SKILL.md"), "b");
         EXPECT_EQ(fs::read_symlink(m.link), "../.agents/skills");
         // The exact list shows that nothing was set aside when every entry could be moved.
         EXPECT_EQ(names_in(m.root / ".claude"), (std::vector<std::string>{"settings.json", "skills"}));
       }},
      {"a name taken in the user skills keeps the user's entry and the old one aside",
       [](Machine& m) {
         testenv::write(m.user_skills / "a" / "SKILL.md", "new a");
         testenv::write(m.link / "a" / "SKILL.md", "old a");
         testenv::write(m.link / "b" / "SKILL.md", "b");
       },
       [](Machine& m) {
         EXPECT_EQ(testenv::read(m.user_skills / "a" / "SKILL.md"), "new a");
         EXPECT_EQ(testenv::read(m.user_skills / "b" / "SKILL.md"), "b");
         // Only the entry whose name was taken goes to skills.old; b had no rival and was moved,
         // which is why the log counts 1.
         EXPECT_EQ(testenv::read(m.root / ".claude" / "skills.old" / "a" / "SKILL.md"), "old a");
         EXPECT_EQ(fs::read_symlink(m.link), "../.agents/skills");
         EXPECT_NE(m.log.find("[ensure_skills_layout] kept 1 old skill(s) that could not be moved in "),
                   std::string::npos);
       }},
      {"a link to another place is replaced",
       [](Machine& m) {
         fs::create_directories(m.link.parent_path());
         // The old target need not exist: read_symlink in the check reads the link's own text
         // without following it.
         fs::create_symlink("/elsewhere", m.link);
       },
       [](Machine& m) { EXPECT_EQ(fs::read_symlink(m.link), "../.agents/skills"); }},
      {"a regular file is left alone and the refresh still runs",
       [](Machine& m) {
         testenv::write(m.link, "mine");
         testenv::write(m.shipped / "zudozudevu-x" / "SKILL.md", "x");
       },
       [](Machine& m) {
         EXPECT_EQ(testenv::read(m.link), "mine");
         // The shipped skill goes into the user skills folder, which does not depend on the link.
         EXPECT_TRUE(fs::exists(m.user_skills / "zudozudevu-x" / "SKILL.md"));
       }},
  };
  for (auto& c : cases) {
    // Adds the case name to failures, including those raised inside the lambdas.
    SCOPED_TRACE(c.name);
    Machine m;
    c.before(m);
    ASSERT_TRUE(m.run());
    c.check(m);
  }
}

TEST(SkillsLayout, ShippedSkillsReplaceTheirCopiesOnly) {
  Machine m;
  // Of the three shipped entries only this one qualifies: zudozudevu-file is not a folder, and
  // other lacks the name prefix.
  testenv::write(m.shipped / "zudozudevu-x" / "SKILL.md", "shipped x");
  testenv::write(m.shipped / "zudozudevu-x" / "ref" / "notes.md", "notes");
  testenv::write(m.shipped / "zudozudevu-file", "a file, not a skill");
  testenv::write(m.shipped / "other" / "SKILL.md", "not ours to install");
  testenv::write(m.user_skills / "zudozudevu-x" / "SKILL.md", "edited by the user");
  testenv::write(m.user_skills / "zudozudevu-x" / "stale.md", "from an older release");
  testenv::write(m.user_skills / "mine" / "SKILL.md", "the user's own");
  ASSERT_TRUE(m.run());
  EXPECT_EQ(names_in(m.user_skills), (std::vector<std::string>{"mine", "zudozudevu-x"}));
  // stale.md is gone, so the copy is replaced as a whole and not written over file by file.
  EXPECT_EQ(names_in(m.user_skills / "zudozudevu-x"), (std::vector<std::string>{"SKILL.md", "ref"}));
  EXPECT_EQ(testenv::read(m.user_skills / "zudozudevu-x" / "SKILL.md"), "shipped x");
  EXPECT_EQ(testenv::read(m.user_skills / "zudozudevu-x" / "ref" / "notes.md"), "notes");
  EXPECT_EQ(testenv::read(m.user_skills / "mine" / "SKILL.md"), "the user's own");
}

TEST(SkillsLayout, UnwritableHomeIsReportedAndStartUpGoesOn) {
  Machine m;
  // With a regular file as the root, making any folder below it fails with ENOTDIR, which is error
  // 20 on Linux.
  testenv::write(m.root, "a file where the folder should be");
  ASSERT_TRUE(m.run());
  EXPECT_NE(m.log.find("[ensure_skills_layout] Not a directory (os error 20)\n"), std::string::npos) << m.log;
  EXPECT_NE(m.log.find("[ensure_agent_permissions] Not a directory (os error 20)\n"), std::string::npos) << m.log;
}

TEST(SetupStep, WithoutHome) {
  Machine m;
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  ASSERT_TRUE(m.run());
  EXPECT_NE(m.log.find("[ensure_skills_layout] HOME not set\n"), std::string::npos) << m.log;
  EXPECT_NE(m.log.find("[ensure_agent_permissions] HOME not set\n"), std::string::npos) << m.log;
  // This path was computed while HOME was still set, so it names the place where the folder would
  // have appeared.
  EXPECT_FALSE(fs::exists(m.root));
}

TEST(SetupStep, WindowMenuTrayAndKeepAwakeSeed) {
  Machine m;
  // The masked state is what makes keep-awake read as on at the end of this test.
  testenv::ScopedEnv state("FAKE_SYSTEMCTL_STATE", "masked");
  testenv::RecordingShell shell;
  // A tray that cannot be built is logged and no more; the marker checked below is still written.
  shell.tray_ok = false;
  std::vector<std::string> hooks;
  ASSERT_TRUE(m.run(&shell, [&](setup::ShellHooks& h) {
    h.hook_main_window = [&] { hooks.push_back("window"); };
    h.listen_automation_events = [&] { hooks.push_back("listen"); };
  }));
  // The order counts: the window is hooked before the automation events are listened to.
  EXPECT_EQ(hooks, (std::vector<std::string>{"window", "listen"}));
  EXPECT_EQ(shell.menus.size(), 1u);
  EXPECT_NE(m.log.find("[build_tray] no tray here\n"), std::string::npos) << m.log;
  EXPECT_TRUE(m.keep_awake_shown);  // read from the system into the tray
  EXPECT_TRUE(fs::exists(m.root / ".autostart-initialized"));
}

TEST(SetupStep, MenuFailureStopsBeforeTrayAndFirstRunMarker) {
  Machine m;
  MenuFailingShell shell;
  auto r = m.run(&shell);
  // Has to stop the test here, because reading the error of a result that holds a value is
  // undefined.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "menu broke");
  EXPECT_FALSE(shell.tray);
  EXPECT_FALSE(fs::exists(m.root / ".autostart-initialized"));
  // Without a marker or a login entry, the next start still counts as the first run.
  EXPECT_FALSE(fs::exists(m.autostart));
  // The machine work before the menu has been done.
  EXPECT_TRUE(fs::exists(m.root / ".claude" / "settings.json"));
}

TEST(SetupStep, LaunchAtLoginIsSwitchedOnOnlyOnTheFirstRun) {
  Machine m;
  ASSERT_TRUE(m.run());
  EXPECT_EQ(testenv::read(m.root / ".autostart-initialized"), "1");
  EXPECT_TRUE(fs::exists(m.autostart));

  // The marker is still there, so the missing entry is taken as the user's choice and is not made
  // again.
  fs::remove(m.autostart);  // the user switched it off
  ASSERT_TRUE(m.run());
  EXPECT_FALSE(fs::exists(m.autostart));

  // Without the marker the next start is a first run again, which shows that the marker decides
  // and not the entry.
  fs::remove(m.root / ".autostart-initialized");
  ASSERT_TRUE(m.run());
  EXPECT_TRUE(fs::exists(m.autostart));
}

// A build run from its build tree is not the copy the user installed: it
// neither registers itself to start at login nor uses up the first run.
TEST(SetupStep, ABuildRunFromItsBuildTreeDoesNotRegisterLaunchAtLogin) {
  Machine m;
  m.ctx.update_from_build_tree = true;
  ASSERT_TRUE(m.run());
  EXPECT_FALSE(fs::exists(m.autostart));
  EXPECT_FALSE(fs::exists(m.root / ".autostart-initialized"));
  // The same HOME, now as an installed copy: the earlier run left no marker, so this one
  // registers.
  m.ctx.update_from_build_tree = false;
  ASSERT_TRUE(m.run());
  EXPECT_TRUE(fs::exists(m.autostart));
}

TEST(SetupStep, ToolFoldersGoOnPathOnlyWithADataFolder) {
  Machine m;
  testenv::write(m.ctx.exe_dir / "corvane", "#!/bin/sh\n");
  ASSERT_TRUE(m.run());
  EXPECT_TRUE(fs::is_symlink(*m.ctx.app_data_dir / "bin" / "cv"));
  EXPECT_TRUE(fs::exists(m.home.path() / ".zprofile"));

  // A second Machine sets HOME and PATH anew over the first one's. The PATH compared below is
  // therefore its own starting value, untouched by the run above.
  Machine without;
  without.ctx.app_data_dir.reset();
  ASSERT_TRUE(without.run());
  EXPECT_FALSE(fs::exists(without.home.path() / ".zprofile"));
  EXPECT_EQ(std::string(std::getenv("PATH")), testenv::fakes_dir().string() + ":/usr/bin:/bin");
}
