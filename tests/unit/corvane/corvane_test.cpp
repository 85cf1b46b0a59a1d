/*
 * Runs the corvane commands against small fake programs and checks the results, the error texts
 * and the command lines that were started. A test builds an Env, shapes the fake's answer through
 * FAKE_ environment variables, issues a command by name with env.call, and then reads back the
 * recorded runs. The environment belongs to the whole process, so a variable has to be set before
 * the call that starts the child. The daemon is started in the background after a check has
 * answered, so tests wait for its run before they count or index runs.
 */
#include "corvane/corvane.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/tasks.h"
#include "corvane_fixture.h"

using namespace corvane_test;

namespace {

// The last argument overwrites an existing value, so a test can change the fake's answer between
// two calls. Nothing here puts the old value back, which is what the ScopedEnv uses below are for.
void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// Whether some process runs with exactly this command line.
bool process_running(const std::vector<std::string>& argv) {
  std::string want;
  // The kernel shows a command line as arguments that each end in a NUL byte, so {"sleep", "7.31"}
  // becomes "sleep", NUL, "7.31", NUL. Comparing the whole text also rejects a process that has
  // further arguments.
  for (auto& a : argv) want += a + '\0';
  for (auto& e : fs::directory_iterator("/proc")) {
    auto cmd = testenv::read(e.path() / "cmdline");
    if (cmd == want) return true;
  }
  return false;
}

// A stand-in for `claude` that answers `mcp` subcommands from the environment.
void install_fake_claude(const fs::path& bin) {
  // The script ends each argument it logs with the byte 037, so spaces and empty arguments stay
  // visible. Its log has its own suffix and does not mix with the corvane runs. The exit code is 0
  // when FAKE_CLAUDE_EXIT is unset or empty.
  testenv::write(bin / "claude",
                 "#!/bin/sh\n"
                 "printf '%s\\037' \"$@\" >>\"$FAKE_CORVANE_LOG.claude\"\n"
                 "printf '%s' \"$FAKE_CLAUDE_STDOUT\"\n"
                 "printf '%s' \"$FAKE_CLAUDE_STDERR\" >&2\n"
                 "exit \"${FAKE_CLAUDE_EXIT:-0}\"\n");
  // The file needs the execute bit, or a lookup on PATH could not start it.
  fs::permissions(bin / "claude", fs::perms::owner_all);
}

}  // namespace

TEST(CorvaneCli, BinaryBesideTheExecutableWinsAndIsLookedUpEveryTime) {
  Env env;
  EXPECT_EQ(corvane::corvane_bin(env.ctx()), "corvane");
  // An empty file is enough to be chosen, so the lookup does not depend on what the file contains.
  testenv::write(env.exe.path() / "corvane", "");
  EXPECT_EQ(corvane::corvane_bin(env.ctx()), (env.exe.path() / "corvane").string());
  fs::remove(env.exe.path() / "corvane");
  // The same process goes back to the bare name, which a remembered first answer would not do.
  EXPECT_EQ(corvane::corvane_bin(env.ctx()), "corvane");
  core::Context no_exe;
  EXPECT_EQ(corvane::corvane_bin(no_exe), "corvane");
}

TEST(CorvaneCli, BaseUrlFromTheEnvironmentUnchanged) {
  core::Context ctx;
  ctx.corvane_agent_base_url = "https://built.in";
  // An empty variable counts like an unset one and gives the built-in address. A set value is
  // returned as it is, including its final slash.
  struct Case {
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {std::nullopt, "https://built.in"}, {"", "https://built.in"}, {"http://127.0.0.1:9/", "http://127.0.0.1:9/"}};
  for (auto& c : cases) {
    testenv::ScopedEnv e("CORVANE_BASE_URL", c.env);
    EXPECT_EQ(corvane::corvane_base_url(ctx), c.want);
  }
}

TEST(CorvaneCli, RunCorvanePassesArgumentsExactly) {
  Env env;
  // An empty argument list is not refused: the program still starts and leaves an empty entry in
  // the log, checked as runs[0] below.
  auto r = env.call("run_corvane", {{"args", json::array()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "");
  set("FAKE_CORVANE_STDOUT", " [1]\n");
  r = env.call("run_corvane", {{"args", {"--json", "wallet", "list", "a b", ""}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, " [1]\n");  // not trimmed
  auto runs = env.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].empty());
  EXPECT_EQ(runs[1], (std::vector<std::string>{"--json", "wallet", "list", "a b", ""}));
}

TEST(CorvaneCli, FailureTexts) {
  Env env;
  set("FAKE_CORVANE_EXIT", "2");
  set("FAKE_CORVANE_STDERR", "  boom\n");
  // The exit code and error text set above stay in force for the next three commands, which each
  // treat the same failure in their own way.
  auto r = env.call("run_corvane", {{"args", {"x"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "boom");  // trimmed here
  auto c = env.call("check_corvane_cli", json::object());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "  boom\n");  // but not in the CLI check
  // A program that starts but exits with an error means "not signed in", a successful answer of
  // false. Failing to start at all is an error, as the table below shows.
  auto auth = env.call("check_corvane_auth", json::object());
  ASSERT_TRUE(auth) << auth.error();
  EXPECT_EQ(*auth, false);
  auto user = env.call("corvane_user", json::object());
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error(), "boom");

  fs::remove(env.bin.path() / "corvane");
  const std::string enoent = "No such file or directory (os error 2)";
  struct Case {
    const char* command;
    std::string want;
  } missing[] = {{"run_corvane", "failed to run corvane: " + enoent},
                 {"check_corvane_cli", "corvane not found on PATH: " + enoent},
                 {"check_corvane_auth", "corvane user retrieve failed: " + enoent},
                 {"corvane_user", "cv user retrieve failed: " + enoent}};
  for (auto& m : missing) {
    // The args key matters to run_corvane; the other three commands accept it and still get as far
    // as starting the program.
    auto res = env.call(m.command, {{"args", json::array()}});
    ASSERT_FALSE(res) << m.command;
    EXPECT_EQ(res.error(), m.want);
  }
}

TEST(CorvaneCli, ArtifactSlugGate) {
  Env env;
  // Near misses of a bundled name: the comparison is exact, so a capital letter or a trailing
  // space is enough to be denied.
  for (std::string slug : {"Tokens", "tokens ", "my-dashboard", ""}) {
    auto r = env.call("run_corvane_artifact", {{"slug", slug}, {"args", {"wallet", "list"}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "run_corvane denied — artifact '" + slug +
                             "' is not bundled. User-authored artifacts cannot call cv.run in v1.");
  }
  // The denial comes before any process is started.
  EXPECT_TRUE(env.runs().empty());
  for (std::string slug : {"tokens", "zelo-agents-card", "wallet-overview", "watchlist"})
    EXPECT_TRUE(env.call("run_corvane_artifact", {{"slug", slug}, {"args", {"wallet", "list"}}})) << slug;
  EXPECT_EQ(env.runs().size(), 4u);
}

TEST(CorvaneCli, CheckReportsVersionPathAndWarmsTheDaemon) {
  Env env;
  set("FAKE_CORVANE_VERSION", "  2.0.1 ");
  auto r = env.call("check_corvane_cli", json::object());
  ASSERT_TRUE(r) << r.error();
  // Comparing the dumped text checks the order of the keys too. The spaces around the version are
  // trimmed: "  2.0.1 " gives "2.0.1".
  EXPECT_EQ(r->dump(), ojson({{"version", "2.0.1"}, {"path", (env.bin.path() / "corvane").string()}}).dump());
  // The daemon starts after the answer, so reading the log without waiting could miss it.
  ASSERT_TRUE(env.wait_runs_of("serve", 1));
  auto runs = env.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], (std::vector<std::string>{"serve", "--port", std::to_string(env.ctx().corvane_serve_port),
                                               "--host", "127.0.0.1"}));
}

// The check answers at once; the daemon it warms up starts only after the
// warm-up delay, so starting it never competes with the page's first screen.
TEST(CorvaneCli, CheckWarmsTheDaemonOnlyAfterItsDelay) {
  Env env;
  auto clock = tasks::Clock::manual(std::chrono::system_clock::now());
  env.ctx().clock = clock;
  env.ctx().corvane_prewarm_delay = 2s;
  ASSERT_TRUE(env.call("check_corvane_cli", json::object()));
  // The background task must already be pausing on the manual clock. If time moved first, its two
  // seconds would be counted from the later time and the steps below would fall short.
  ASSERT_TRUE(testenv::wait_until([&] { return clock.pausing() == 1; }));
  EXPECT_EQ(env.runs_of("serve"), 0u);
  // 1999 of the 2000 ms have passed, one short of the delay; the next step of 1 ms reaches it
  // exactly.
  clock.advance(1999ms);
  EXPECT_EQ(env.runs_of("serve"), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(env.wait_runs_of("serve", 1));
  // Background work has to end before Env and the folders it uses are destroyed.
  EXPECT_TRUE(tasks::wait_idle(20s));
}

TEST(CorvaneCli, CheckFindsTheBundledCliOffPath) {
  Env env;
  // Moving the file instead of copying it leaves no corvane in the fake PATH folder, so success
  // proves the lookup beside the executable.
  fs::rename(env.bin.path() / "corvane", env.exe.path() / "corvane");
  auto r = env.call("check_corvane_cli", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["version"], "1.94.0");
  // The reported path stays empty when the program was not found through PATH.
  EXPECT_EQ((*r)["path"], "");
}

TEST(CorvaneCli, VersionTimeOutKillsAndReapsTheCli) {
  Env env;
  env.ctx().corvane_version_timeout = 300ms;
  set("FAKE_CORVANE_DELAY", "7.31");
  auto start = std::chrono::steady_clock::now();
  auto r = env.call("check_corvane_cli", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "corvane --version timed out after 300ms");
  // The limit lies between the 300 ms timeout and the fake's 7.31 s sleep, so waiting for the
  // child to finish by itself would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The whole tree is gone (SIGKILL lands asynchronously: allow the kernel a moment).
  EXPECT_TRUE(testenv::wait_until([] { return !process_running({"sleep", "7.31"}); }));
  // A failed check does not warm up the daemon.
  EXPECT_EQ(env.runs_of("serve"), 0u);
}

TEST(CorvaneCli, UserIsParsedJson) {
  Env env;
  set("FAKE_CORVANE_STDOUT", " {\"email\":\"a@b.c\",\"id\":7}\n");
  auto r = env.call("corvane_user", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"email":"a@b.c","id":7})");
  auto runs = env.runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0], (std::vector<std::string>{"--json", "user", "retrieve"}));
  EXPECT_EQ(*env.call("check_corvane_auth", json::object()), true);
  // The fake still exits with 0 here, so empty, blank and broken output all fail in the parser and
  // not as a failed run.
  for (std::string bad : {"", "  \n", "{oops"}) {
    set("FAKE_CORVANE_STDOUT", bad);
    auto u = env.call("corvane_user", json::object());
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().starts_with("parse user: ")) << u.error();
  }
}

TEST(CorvaneCli, McpRegistration) {
  Env env;
  install_fake_claude(env.bin.path());
  testenv::ScopedEnv out("FAKE_CLAUDE_STDOUT", "Added stdio MCP server corvane\n");
  auto r = env.call("register_corvane_mcp", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Added stdio MCP server corvane\n");
  // The "--" ends claude's own options, and what follows is the command it should register. An
  // octal escape takes at most three digits, so "\037add" is one byte followed by "add".
  EXPECT_EQ(testenv::read(env.work.path() / "runs.log.claude"), "mcp\037add\037corvane\037--\037corvane\037mcp\037");

  // Registration is decided by finding the name in either output stream, whatever the exit code:
  // the second case exits with 1 and still counts. A failing list without the name gives false,
  // not an error.
  struct Case {
    std::string out, err, code;
    bool want;
  } cases[] = {{"corvane: corvane mcp - ✓ Connected\n", "", "0", true},
               {"", "warning: corvane unreachable\n", "1", true},
               {"other: x\n", "", "0", false},
               {"", "", "1", false}};
  for (auto& c : cases) {
    testenv::ScopedEnv o("FAKE_CLAUDE_STDOUT", c.out), e("FAKE_CLAUDE_STDERR", c.err), x("FAKE_CLAUDE_EXIT", c.code);
    auto l = env.call("check_mcp_registered", json::object());
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(*l, c.want) << c.out << c.err;
  }
  {
    testenv::ScopedEnv e("FAKE_CLAUDE_STDERR", "  no\n"), x("FAKE_CLAUDE_EXIT", "1");
    auto f = env.call("register_corvane_mcp", json::object());
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "no");
  }
  // With the script gone neither command can start, and here the check does return an error
  // instead of false.
  fs::remove(env.bin.path() / "claude");
  EXPECT_EQ(env.call("register_corvane_mcp", json::object()).error(),
            "claude mcp add failed: No such file or directory (os error 2)");
  EXPECT_EQ(env.call("check_mcp_registered", json::object()).error(),
            "claude mcp list failed: No such file or directory (os error 2)");
}

TEST(CorvaneCli, SkillsFolderCheck) {
  Env env;
  testenv::TempHome home;
  auto skills = home.path() / ".claude" / "skills";
  auto check = [&] { return env.call("check_corvane_skills", json::object()); };
  EXPECT_EQ(*check(), false);  // no folder
  fs::create_directories(skills / "my-corvane");
  testenv::write(skills / "notes.md", "");
  EXPECT_EQ(*check(), false);  // "corvane" only later in a name
  fs::create_symlink(skills / "gone", skills / "corvane-wallets");
  EXPECT_EQ(*check(), true);  // a dangling link counts by its name
  fs::remove(skills / "corvane-wallets");
  // The name has to begin with "corvane", but no hyphen need follow it.
  fs::create_directories(skills / "corvanex");
  EXPECT_EQ(*check(), true);

  fs::remove_all(home.path() / ".claude");
  // The path now exists as a plain file. A missing folder means false, while one that cannot be
  // listed is an error.
  testenv::write(skills.parent_path() / "skills", "a file");
  EXPECT_EQ(check().error(), "Not a directory (os error 20)");
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(check().error(), "HOME not set");
}
