/*
 * Checks the version, sign-in and logout helpers of the lifecycle namespace against fake agent
 * programs on PATH. Each test steers the fakes through FAKE_ environment variables, which set
 * their output and exit code or name a file for their arguments, and then compares the helper's
 * result. The variables are scoped objects, so a setting lasts until its block ends, and later
 * checks in a test depend on which ones are still in force.
 */
#include "backend/lifecycle.h"

#include <gtest/gtest.h>

#include "support/fake_agents.h"

using testenv::ScopedEnv;

TEST(Lifecycle, VersionChecks) {
  {
    // A PATH without any agents: the version checks report the system's error, while the sign-in
    // checks simply answer false.
    testenv::FakePath none({});
    EXPECT_EQ(lifecycle::check_claude().error(), "claude not found on PATH: No such file or directory (os error 2)");
    EXPECT_EQ(lifecycle::check_codex().error(), "codex not found on PATH: No such file or directory (os error 2)");
    EXPECT_FALSE(lifecycle::check_claude_auth());
    EXPECT_FALSE(lifecycle::check_codex_auth());
  }
  testenv::FakePath path;
  EXPECT_EQ(*lifecycle::check_codex(), "codex-cli 0.177.3");
  {
    // Blanks and tabs around the version line are trimmed from a successful answer.
    ScopedEnv out("FAKE_CLAUDE_STDOUT", " \t2.0.1 (Claude Code)  \n");
    EXPECT_EQ(*lifecycle::check_claude(), "2.0.1 (Claude Code)");
  }
  // A failed check answers the program's whole standard error, untrimmed.
  ScopedEnv code("FAKE_CODEX_EXIT", "1");
  {
    ScopedEnv err("FAKE_CODEX_STDERR", "boom: no config\n");
    EXPECT_EQ(lifecycle::check_codex().error(), "boom: no config\n");
  }
  // The error text's scope has ended but the exit code is still 1, so a silent failure gives an
  // empty message.
  EXPECT_EQ(lifecycle::check_codex().error(), "");
}

TEST(Lifecycle, SignInChecks) {
  testenv::FakePath path;
  EXPECT_TRUE(lifecycle::check_claude_auth());
  EXPECT_TRUE(lifecycle::check_codex_auth());
  // The value is the text "true" and not a JSON boolean, so it does not count as signed in.
  ScopedEnv out("FAKE_CLAUDE_STDOUT", R"({"loggedIn":"true"})");
  EXPECT_FALSE(lifecycle::check_claude_auth());
  ScopedEnv code("FAKE_CODEX_EXIT", "1");
  EXPECT_FALSE(lifecycle::check_codex_auth());
}

TEST(Lifecycle, Logout) {
  testenv::TempDir tmp;
  auto args = tmp.path() / "args";
  // Both fakes record into the same file, and each comparison expects only the latest call's
  // arguments.
  ScopedEnv rec_claude("FAKE_CLAUDE_ARGS", args.string());
  ScopedEnv rec_codex("FAKE_CODEX_ARGS", args.string());
  testenv::FakePath path;

  EXPECT_TRUE(lifecycle::logout_backend("claude"));
  EXPECT_EQ(testenv::recorded_args(args), (std::vector<std::string>{"auth", "logout"}));
  EXPECT_TRUE(lifecycle::logout_backend("codex"));
  EXPECT_EQ(testenv::recorded_args(args), (std::vector<std::string>{"logout"}));

  // With the file gone, its existence afterwards would prove that a program was started for an
  // unknown name.
  std::filesystem::remove(args);
  for (std::string name : {"Claude", "", "gpt"}) {
    EXPECT_EQ(lifecycle::logout_backend(name).error(), "unknown backend: " + name);
    EXPECT_FALSE(std::filesystem::exists(args)) << "ran something for " << name;
  }

  // A non-zero exit still counts as success when either stream says, in any letter case, that
  // nobody is logged or signed in. Otherwise the trimmed standard error becomes the message, even
  // when it is empty. With exit 0 the output does not matter.
  struct Case {
    std::string out, err;
    int code;
    std::optional<std::string> error;  // nullopt: success
  } cases[] = {
      {"", "Not Logged In\n", 1, std::nullopt},
      {"You are NOT LOGGED IN.", "", 1, std::nullopt},
      {"", "Error: you are not signed in to any account", 2, std::nullopt},
      {"anything", "warning: odd", 0, std::nullopt},
      {"", "  session store locked \n", 1, "session store locked"},
      {"", "", 1, ""},
  };
  for (auto& c : cases) {
    ScopedEnv out("FAKE_CODEX_STDOUT", c.out);
    ScopedEnv err("FAKE_CODEX_STDERR", c.err);
    ScopedEnv code("FAKE_CODEX_EXIT", std::to_string(c.code));
    auto r = lifecycle::logout_backend("codex");
    if (c.error) EXPECT_EQ(r.error(), *c.error) << c.err;
    else EXPECT_TRUE(r) << c.out << c.err;
  }

  testenv::FakePath none({});
  EXPECT_EQ(lifecycle::logout_backend("codex").error(),
            "failed to run codex logout: No such file or directory (os error 2)");
}
