/*
 * Checks how startup builds the process's PATH, how the context thread runs its work, and how a
 * reopen event reaches the shell. The PATH tests first pin the pieces (fixed folders, nvm folders,
 * merging), then run the whole step against a fake login shell steered by FAKE_SHELL_* variables.
 * PATH, HOME and SHELL belong to the whole process, so they are set through ScopedEnv before the
 * call and PATH is read back after it. The reopen test uses recording doubles in place of a real
 * window.
 */
#include "app/startup.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/join.h"
#include "support/recording_shell.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using testenv::join;
namespace fs = std::filesystem;

namespace {

// An unset PATH and an empty one both read as "", so a comparison with this result can't tell them
// apart.
std::string path_now() { return std::getenv("PATH") ? std::getenv("PATH") : ""; }

const std::string kFake = (testenv::fakes_dir() / "login-shell").string();

}  // namespace

TEST(StartupPath, FixedDirsFollowHomeEvenWhenEmpty) {
  EXPECT_EQ(join(app::fixed_tool_dirs("/h"), ":"),
            "/opt/homebrew/bin:/usr/local/bin:/h/.bun/bin:/h/.npm-global/bin:/h/.local/bin");
  EXPECT_EQ(join(app::fixed_tool_dirs(""), ":"),
            "/opt/homebrew/bin:/usr/local/bin:/.bun/bin:/.npm-global/bin:/.local/bin");
}

// Names are compared as text, not as version numbers: '9' is greater than '2', so 9.0.0 comes
// before 21.0.0, then 20.5.0 and 18.1.0. A folder counts only if its bin can be reached, which
// leaves out 7.0.0 and 8.0.0.
TEST(StartupPath, NvmFoldersInDescendingByteOrder) {
  testenv::TempDir home;
  fs::path node = home.path() / ".nvm/versions/node";
  for (auto v : {"18.1.0", "20.5.0", "9.0.0"}) fs::create_directories(node / v / "bin");
  fs::create_directories(node / "7.0.0");  // no bin
  fs::create_directories(node / "8.0.0");
  fs::create_symlink(home.path() / "gone", node / "8.0.0/bin");  // dangling: does not count
  fs::create_directories(home.path() / "real/bin");
  fs::create_symlink(home.path() / "real", node / "21.0.0");  // a linked entry counts

  std::string h = home.path().string();
  EXPECT_EQ(app::nvm_bin_dirs(h), (std::vector<std::string>{node / "9.0.0/bin", node / "21.0.0/bin",
                                                            node / "20.5.0/bin", node / "18.1.0/bin"}));
  EXPECT_TRUE(app::nvm_bin_dirs((home.path() / "nowhere").string()).empty());
}

// Pieces are taken from the probe, then the candidates, then the old PATH, and a piece already
// taken is skipped. For "A:B", {"/x", "/y"} and "B:C" that gives A, B, /x, /y, then C, as the
// second B is dropped.
TEST(StartupPath, MergeKeepsFirstExactOccurrence) {
  struct Case {
    std::string probe, old_path, want;
    std::vector<std::string> cands;
  } cases[] = {
      {"A:B", "B:C", "A:B:/x:/y:C", {"/x", "/y"}},
      {"", "", "/x", {"/x"}},
      {"/a/:/a", "/a", "/a/:/a:/x", {"/x"}},       // only exact text counts as a duplicate
      {"::A::", "A:::B:", "A:/x:B", {"/x", "A"}},  // empty pieces dropped
      {" A ", "", " A :/x", {"/x"}},               // pieces are not trimmed
  };
  for (auto& c : cases)
    EXPECT_EQ(app::merge_path(c.probe, c.cands, c.old_path), c.want) << c.probe << " | " << c.old_path;
}

TEST(StartupPath, LoginShellAnswerGoesFirst) {
  testenv::TempDir dir;
  testenv::TempDir home_dir;
  std::string args_file = (dir.path() / "args").string();
  testenv::ScopedEnv home("HOME", home_dir.path().string());
  testenv::ScopedEnv shell("SHELL", kFake);
  // The spaces and the newline around the answer must be gone before merging, since merge_path
  // keeps them: untrimmed, the first piece would be "  A" and "B\n" would not match the old B.
  testenv::ScopedEnv out("FAKE_SHELL_OUT", "  A:B\n");
  testenv::ScopedEnv args("FAKE_SHELL_ARGS", args_file);
  testenv::ScopedEnv path("PATH", "B:C");

  app::enrich_path_from_login_shell(5s);
  std::string h = home_dir.path().string();
  EXPECT_EQ(path_now(),
            "A:B:/opt/homebrew/bin:/usr/local/bin:" + h + "/.bun/bin:" + h + "/.npm-global/bin:" + h + "/.local/bin:C");
  // The fake records one argument per line. $PATH arrives unexpanded, so it is the login shell
  // that fills it in, after its own startup files have run.
  EXPECT_EQ(testenv::read(args_file), "-ilc\necho $PATH\n");
}

TEST(StartupPath, FailingOrLateShellAddsNothing) {
  testenv::TempDir home_dir;
  testenv::ScopedEnv home("HOME", home_dir.path().string());
  testenv::ScopedEnv shell("SHELL", kFake);
  testenv::ScopedEnv out("FAKE_SHELL_OUT", "/from/shell");
  std::string h = home_dir.path().string();
  // What remains when the shell gives nothing: the fixed folders, then the old PATH. The fresh
  // home has no .nvm tree, so no node folder shows up between them.
  std::string tail =
      "/opt/homebrew/bin:/usr/local/bin:" + h + "/.bun/bin:" + h + "/.npm-global/bin:" + h + "/.local/bin:/old";

  {
    testenv::ScopedEnv path("PATH", "/old");
    testenv::ScopedEnv code("FAKE_SHELL_EXIT", "1");
    app::enrich_path_from_login_shell(5s);
    EXPECT_EQ(path_now(), tail) << "a shell that exits with 1 contributes nothing";
  }
  {
    // A shell still busy at the limit is ended, not left running on its own.
    testenv::TempDir dir;
    std::string pid_file = (dir.path() / "pid").string();
    testenv::ScopedEnv path("PATH", "/old");
    // With a 60 second sleep against a 200 ms limit, the answer can't arrive in time, whatever the
    // load on the machine.
    testenv::ScopedEnv slow("FAKE_SHELL_SLEEP", "60");
    testenv::ScopedEnv pid("FAKE_SHELL_PID", pid_file);
    app::enrich_path_from_login_shell(200ms);
    EXPECT_EQ(path_now(), tail) << "a late answer is dropped";
    int shell_pid = 0;
    // atoi gives 0 for text without a number, so the wait goes on until the fake has written a
    // real pid. Without that, the next check could look up pid 0 and prove nothing.
    ASSERT_TRUE(testenv::wait_until([&] { return (shell_pid = std::atoi(testenv::read(pid_file).c_str())) > 0; }));
    EXPECT_TRUE(testenv::wait_until([&] { return !proc::process_info(shell_pid); }, 20s))
        << "the login shell " << shell_pid << " outlived its time limit";
  }
  {
    testenv::ScopedEnv path("PATH", "/old");
    testenv::ScopedEnv missing("SHELL", "/no/such/shell");
    app::enrich_path_from_login_shell(5s);
    EXPECT_EQ(path_now(), tail);
  }
}

TEST(StartupPath, MissingVariablesUseTheirDefaults) {
  // An unset HOME acts like an empty one, so the home folders start at the root, as in
  // "/.bun/bin". With no old PATH and an empty answer, the fixed folders are the whole result.
  testenv::ScopedEnv home("HOME", std::nullopt);
  testenv::ScopedEnv shell("SHELL", kFake);
  testenv::ScopedEnv out("FAKE_SHELL_OUT", "");
  testenv::ScopedEnv path("PATH", std::nullopt);
  app::enrich_path_from_login_shell(5s);
  EXPECT_EQ(path_now(), "/opt/homebrew/bin:/usr/local/bin:/.bun/bin:/.npm-global/bin:/.local/bin");

  // A value that is not valid UTF-8 counts as missing too.
  testenv::ScopedEnv bad_home("HOME", "/h\xff");
  testenv::ScopedEnv bad_path("PATH", "/p\xff");
  app::enrich_path_from_login_shell(5s);
  EXPECT_EQ(path_now(), "/opt/homebrew/bin:/usr/local/bin:/.bun/bin:/.npm-global/bin:/.local/bin");
}

TEST(StartupContextThread, RunsWithALargeStack) {
  // The lambda writes this local by reference and it is read right after the call, so
  // run_on_context_thread has to return only once the work is done.
  size_t got = 0;
  app::run_on_context_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &got);
    pthread_attr_destroy(&attr);
  });
  EXPECT_GE(got, 8u * 1024 * 1024);
}

TEST(StartupContextThread, FailureIsFatalWith101) {
  // Earlier tests leave login-shell probes running: run the dying child as a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The last argument is a regular expression searched for in the child's stderr, so the
  // exception's text must reach the message as well as the exit code 101.
  EXPECT_EXIT(app::run_on_context_thread([] { throw std::logic_error("config/app.json: not a JSON object"); }),
              testing::ExitedWithCode(101),
              "the generated application context panicked during creation: config/app.json: not a JSON object");
}

TEST(StartupReopen, ShowsAndFocusesMainEvenAfterAFailedShow) {
  testenv::RecordingSink sink;
  core::App application{core::Context{}, sink};
  testenv::RecordingShell shell;
  app::set_shell(application, &shell);

  app::on_run_event(application, app::RunEvent::Reopen);
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"show_main", "focus_main"}));
  app::on_run_event(application, app::RunEvent::Other);
  EXPECT_TRUE(shell.take_calls().empty());

  shell.show_error = "no display";
  testing::internal::CaptureStderr();
  app::on_run_event(application, app::RunEvent::Reopen);
  // Both lines appear because a failed show does not stop the focus call, and each failure is
  // logged under its own label.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[reopen.show] no display\n[reopen.set_focus] no display\n");
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"show_main", "focus_main"}));

  // Without a window neither call is tried, unlike the failed show above, where both are.
  shell.window = false;
  app::on_run_event(application, app::RunEvent::Reopen);
  EXPECT_TRUE(shell.take_calls().empty());
  EXPECT_TRUE(sink.events().empty());
}
