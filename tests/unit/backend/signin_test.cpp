#include "backend/signin.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/tasks.h"
#include "core/dispatcher.h"
#include "support/process_groups.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/wait.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Polls until the file exists and starts with a number, since the process that writes it runs on
// its own schedule. Returns 0 if that never happens, so callers check for a positive id before
// using it.
int read_pid(const fs::path& file) {
  int pid = 0;
  testenv::wait_until([&] {
    std::ifstream f(file);
    return static_cast<bool>(f >> pid);
  });
  return pid;
}

// The login stand-ins first on PATH, a temporary HOME, and an application.
struct SigninEnv {
  // home and scratch come before the variables built from their paths, and application comes last
  // because it is given the sink.
  testenv::TempHome home;
  testenv::TempDir scratch;
  testenv::ScopedEnv path{"PATH", (testenv::fakes_dir() / "signin").string() + ":" + std::getenv("PATH")};
  testenv::ScopedEnv open_log{"FAKE_OPEN_LOG", (scratch.path() / "opened").string()};
  testenv::ScopedEnv lsof_port{"FAKE_LSOF_PORT", "41455"};
  testenv::RecordingSink sink;
  core::App application{context(), sink};

  static core::Context context() {
    core::Context c;
    c.section<signin::Section>().codex_login_port = 41455;
    c.section<signin::Section>().signin_limit = 15s;  // a fault shows as a slow failure, not a hang
    return c;
  }

  using Answer = std::shared_ptr<tasks::OneShot<core::Result>>;
  // Returns at once with a handle to the coming answer. The handle is shared with the callback, so
  // it stays valid whichever side lets go first.
  Answer start(const std::string& cmd, json args) {
    auto done = std::make_shared<tasks::OneShot<core::Result>>();
    EXPECT_TRUE(core::dispatch(application, cmd, std::move(args), [done](core::Result r) { done->set(std::move(r)); }));
    return done;
  }
  // Waits longer than the 15 seconds of signin_limit, so a login that hangs is ended by its own
  // limit and answers before this wait gives up.
  core::Result finish(const Answer& a) {
    auto r = a->wait_for(30s);
    EXPECT_TRUE(r) << "never answered";
    return r ? *r : core::Result(std::unexpected(std::string("no answer")));
  }
  core::Result call(const std::string& cmd, json args) { return finish(start(cmd, std::move(args))); }

  // signin-event payloads of one back-end as "kind:line".
  std::vector<std::string> events(const std::string& backend) const {
    std::vector<std::string> out;
    for (auto& e : sink.named("signin-event")) {
      EXPECT_EQ(e.payload.size(), 3u);
      if (e.payload["backend"] == backend)
        out.push_back(e.payload["kind"].get<std::string>() + ":" + e.payload["line"].get<std::string>());
    }
    return out;
  }
  bool saw(const std::string& backend, const std::string& event) const {
    auto ev = events(backend);
    return std::find(ev.begin(), ev.end(), event) != ev.end();
  }
  // Matches the kind together with its colon, so a longer kind with the same beginning does not
  // count. A failed ASSERT leaves only this helper; the calling test carries on.
  void wait_for_event(const std::string& backend, const std::string& kind) {
    ASSERT_TRUE(testenv::wait_until([&] {
      for (auto& e : events(backend))
        if (e.rfind(kind + ":", 0) == 0) return true;
      return false;
    })) << "no "
        << kind << " event";
  }
};

const std::string kClaudeUrl = "https://claude.example/oauth/authorize?code=true&state=abc";
const std::string kCodexUrl = "https://auth.example/oauth/authorize?response_type=code&state=xyz";

}  // namespace

// Shows how one line turns into several events: the findings come first, in the order URL, device
// code, request for a code or hint of success, and the unchanged line always closes the list. Only
// the first URL of a line is reported, and it ends at white space, a quote, a comma or a closing
// bracket. Colour sequences are ignored in the search for a device code, though the relayed line
// keeps them. The date 2024-01-01 counts as a code, while ABCD-EFGH-JKLM does not.
TEST(SigninLines, Classification) {
  const std::string esc = "\x1b";
  struct Case {
    std::string line;
    std::vector<std::string> want;  // stream "out", back-end "claude"
  } cases[] = {
      {"Visit https://a.example/x?y=1) now", {"url:https://a.example/x?y=1", "out:Visit https://a.example/x?y=1) now"}},
      {"see https://a.example/p,q", {"url:https://a.example/p", "out:see https://a.example/p,q"}},
      {"\"https://a.example/q\" 'x'", {"url:https://a.example/q", "out:\"https://a.example/q\" 'x'"}},
      {"https://one.example https://two.example",
       {"url:https://one.example", "out:https://one.example https://two.example"}},
      {"https://a.example/\u00a0tail", {"url:https://a.example/", "out:https://a.example/\u00a0tail"}},
      {"http://plain.example only", {"out:http://plain.example only"}},
      // The URL is cut from the line as read: a colour sequence right after it stays.
      {"https://a.example/x" + esc + "[0m done",
       {"url:https://a.example/x" + esc + "[0m", "out:https://a.example/x" + esc + "[0m done"}},
      {"code ABCD-1234 then QRST-5678", {"device-code:ABCD-1234", "out:code ABCD-1234 then QRST-5678"}},
      {"abcd-1234 ABCD1234 ABC-123 ABCD-EFGH-JKLM", {"out:abcd-1234 ABCD1234 ABC-123 ABCD-EFGH-JKLM"}},
      {"date 2024-01-01", {"device-code:2024-01-01", "out:date 2024-01-01"}},
      {esc + "[1mABCD-EFGH" + esc + "[0m", {"device-code:ABCD-EFGH", "out:" + esc + "[1mABCD-EFGH" + esc + "[0m"}},
      // An escape without a closing "m" swallows the rest of the line.
      {"WXYZ-0000 " + esc + "[1 ABCD-EFGH", {"device-code:WXYZ-0000", "out:WXYZ-0000 " + esc + "[1 ABCD-EFGH"}},
      {"  " + esc + "[1 ABCD-EFGH", {"out:  " + esc + "[1 ABCD-EFGH"}},
      {"Paste the CODE here:", {"needs-code:Paste the CODE here:", "out:Paste the CODE here:"}},
      {"Enter Authorization Code", {"needs-code:Enter Authorization Code", "out:Enter Authorization Code"}},
      {"Login successful.", {"success-hint:Login successful.", "out:Login successful."}},
      {"Signed in successfully - build something great",
       {"success-hint:Signed in successfully - build something great",
        "out:Signed in successfully - build something great"}},
      {"open https://x.example and paste this into the box",
       {"url:https://x.example", "needs-code:open https://x.example and paste this into the box",
        "out:open https://x.example and paste this into the box"}},
      {"", {"out:"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new environment for each line, so the recorded events belong to that line alone.
    SigninEnv env;
    signin::emit_signin_lines(env.application, "claude", c.line, "out");
    EXPECT_EQ(env.events("claude"), c.want);
  }
  SigninEnv env;
  signin::emit_signin_lines(env.application, "claude", "plain", "err");
  // The last argument becomes the kind of the closing event, "err" here instead of "out".
  EXPECT_EQ(env.events("claude"), (std::vector<std::string>{"err:plain"}));
  EXPECT_FALSE(fs::exists(env.scratch.path() / "opened"));  // Claude's URLs are not opened
}

TEST(SigninLines, CodexUrlsAreOpenedWithTheSystemsOpener) {
  for (auto [os, opener] : {std::pair{platform::Os::Linux, "xdg-open"}, std::pair{platform::Os::Mac, "open"}}) {
    SigninEnv env;
    env.application.mutable_ctx().os = os;
    signin::emit_signin_lines(env.application, "codex", "go to https://auth.example/a?b=c now", "err");
    EXPECT_EQ(env.events("codex"),
              (std::vector<std::string>{"url:https://auth.example/a?b=c", "err:go to https://auth.example/a?b=c now"}));
    // The opener may still be running when the events are already there, so the log is polled.
    EXPECT_TRUE(testenv::wait_until([&] {
      return testenv::read(env.scratch.path() / "opened") == std::string(opener) + " https://auth.example/a?b=c\n";
    })) << opener;
  }
}

TEST(Signin, ClaudeRelaysLinesAndTakesACode) {
  SigninEnv env;
  testenv::ScopedEnv args("FAKE_LOGIN_ARGS", (env.scratch.path() / "args").string());
  auto answer = env.start("signin_backend", {{"name", "claude"}});
  // The code can only be taken by a running login; its URL shows that it has come that far.
  env.wait_for_event("claude", "url");
  // The blanks around the code are deliberate: it must reach the login unchanged. They show in the
  // relayed line as two spaces after "code:" and one at the end.
  ASSERT_TRUE(env.call("submit_signin_code", {{"name", "claude"}, {"code", " abc 123 "}}));

  auto r = env.finish(answer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  // The prompt ends without a newline, so it arrives joined to the reply that follows it, and the
  // joined line brings no needs-code event. The closing event carries the login's exit code.
  EXPECT_EQ(env.events("claude"), (std::vector<std::string>{
                                      "out:Opening browser to sign in…",
                                      "url:" + kClaudeUrl,
                                      "out:" + kClaudeUrl,
                                      "out:Paste code here if prompted > Received code:  abc 123 ",
                                      "success-hint:Login successful.",
                                      "out:Login successful.",
                                      "done:exit 0",
                                  }));
  EXPECT_EQ(testenv::read(env.scratch.path() / "args"), "auth login --claudeai\n");
  EXPECT_FALSE(fs::exists(env.scratch.path() / "opened"));
  // The attempt is over: nothing takes codes any more.
  auto late = env.call("submit_signin_code", {{"name", "claude"}, {"code", "x"}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "no sign-in in progress");
}

TEST(Signin, CancelKillsTheWholeGroup) {
  SigninEnv env;
  testenv::ScopedEnv grandchild("FAKE_LOGIN_GRANDCHILD", (env.scratch.path() / "grandchild").string());
  auto answer = env.start("signin_backend", {{"name", "claude"}});
  env.wait_for_event("claude", "url");
  int pid = read_pid(env.scratch.path() / "grandchild");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(testenv::process_alive(pid));
  // The group has to be read while the process is alive; after the kill the id can no longer be
  // looked up.
  const int group = ::getpgid(pid);
  ASSERT_GT(group, 0);

  // The cancel command answers null for itself. The sign-in that was cancelled gives its own
  // answer, which is the error checked next.
  auto c = env.call("cancel_signin", {{"name", "claude"}});
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->is_null());
  auto r = env.finish(answer);
  ASSERT_FALSE(r);
  // A login ended by a signal has no exit code of its own and is reported as -1.
  EXPECT_EQ(r.error(), "claude login did not complete (exit -1)");
  auto ev = env.events("claude");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "error:exit -1");
  EXPECT_TRUE(testenv::process_gone_within(pid));
  EXPECT_TRUE(testenv::group_gone_within(group)) << "a process of the login's group is left";
}

TEST(Signin, CancelReachesWhatTheLoginLeftRunning) {
  // The login itself has ended but a process it started still holds the pipes.
  SigninEnv env;
  testenv::ScopedEnv grandchild("FAKE_LOGIN_GRANDCHILD", (env.scratch.path() / "grandchild").string());
  // Lets the login end by itself without waiting for a code, while the process it started keeps
  // running.
  testenv::ScopedEnv no_wait("FAKE_LOGIN_NO_WAIT", "1");
  auto answer = env.start("signin_backend", {{"name", "claude"}});
  env.wait_for_event("claude", "success-hint");
  int pid = read_pid(env.scratch.path() / "grandchild");
  // Leaves time for a premature answer to show. None may come, because the output pipes are still
  // held open by the remaining process.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(answer->is_set());

  ASSERT_TRUE(env.call("cancel_signin", {{"name", "claude"}}));
  auto r = env.finish(answer);
  ASSERT_TRUE(r) << r.error();  // the login's own exit decides
  auto ev = env.events("claude");
  ASSERT_FALSE(ev.empty());
  // Cancelling only closed the pipes by ending the leftover process; the login had already exited
  // with 0, and that is what gets reported.
  EXPECT_EQ(ev.back(), "done:exit 0");
  EXPECT_TRUE(testenv::process_gone_within(pid));
}

TEST(Signin, TimeLimitEndsTheGroupWithoutRecheck) {
  SigninEnv env;
  env.application.mutable_ctx().section<signin::Section>().signin_limit =
      2s;  // long enough for the login to start its sleeper
  testenv::ScopedEnv grandchild("FAKE_LOGIN_GRANDCHILD", (env.scratch.path() / "grandchild").string());
  testenv::ScopedEnv signed_in("FAKE_CODEX_STATUS", "0");  // a re-check would turn this into success
  // Nobody sends a code or cancels, so this call returns only through the time limit of 2 seconds.
  auto r = env.call("signin_backend", {{"name", "codex"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "codex login did not complete (timed out)");
  auto ev = env.events("codex");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "error:timed out");
  // The file was written while the login ran, so the id can still be read after the group has been
  // ended.
  int pid = read_pid(env.scratch.path() / "grandchild");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testenv::process_gone_within(pid));
}

TEST(Signin, CodexOutcomeFollowsTheStatusRecheck) {
  // An exit of 0 counts as success even though the status check would say no. After a failed exit
  // the status decides: 0 turns it into success, but the closing event still shows the login's own
  // exit 1.
  struct Case {
    std::string exit, status;
    bool ok;
    std::string last;
  } cases[] = {
      {"0", "1", true, "done:exit 0"},
      {"1", "0", true, "done:exit 1"},
      {"1", "1", false, "error:exit 1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.exit + "/" + c.status);
    SigninEnv env;
    testenv::ScopedEnv no_wait("FAKE_LOGIN_NO_WAIT", "1");
    testenv::ScopedEnv exit_code("FAKE_LOGIN_EXIT", c.exit);
    testenv::ScopedEnv status("FAKE_CODEX_STATUS", c.status);
    // Folder and file are first given wider permissions than they should end up with, 0755 and
    // 0644, so that the tightening can be seen.
    testenv::write(env.home.path() / ".codex/auth.json", "{}");
    ::chmod((env.home.path() / ".codex").c_str(), 0755);
    ::chmod((env.home.path() / ".codex/auth.json").c_str(), 0644);

    auto r = env.call("signin_backend", {{"name", "codex"}});
    // The conversion to bool is written out because the result type converts only explicitly.
    EXPECT_EQ(bool(r), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), "codex login did not complete (exit 1)");
    }
    auto ev = env.events("codex");
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(), c.last);
    // Everything came on standard error; the URL was opened, the coloured code found.
    EXPECT_TRUE(env.saw("codex", "url:" + kCodexUrl));
    EXPECT_TRUE(env.saw("codex", "device-code:QRST-5678"));
    EXPECT_TRUE(env.saw("codex", "err:Successfully logged in"));
    // With all output on standard error, a single "out:" event would mean that the streams were
    // mixed up.
    EXPECT_TRUE(std::none_of(ev.begin(), ev.end(), [](auto& e) { return e.rfind("out:", 0) == 0; }));
    EXPECT_TRUE(testenv::wait_until(
        [&] { return testenv::read(env.scratch.path() / "opened") == "xdg-open " + kCodexUrl + "\n"; }));
    // After the attempt the folder has mode 0700 and the file 0600, in the failing case too. The
    // mask drops special bits, such as a set-group-id bit inherited from the parent folder.
    EXPECT_EQ(fs::status(env.home.path() / ".codex").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(env.home.path() / ".codex/auth.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(Signin, NewAttemptReplacesTheRunningOne) {
  SigninEnv env;
  auto first = env.start("signin_backend", {{"name", "claude"}});
  env.wait_for_event("claude", "url");
  // Forgets the first attempt's "url" event, so that the wait further down can only be satisfied
  // by the second login.
  env.sink.clear();
  auto second = env.start("signin_backend", {{"name", "claude"}});

  auto r1 = env.finish(first);
  ASSERT_FALSE(r1);
  // Starting the second attempt killed the first, which therefore ends the same way as a cancelled
  // one.
  EXPECT_EQ(r1.error(), "claude login did not complete (exit -1)");
  EXPECT_TRUE(env.saw("claude", "error:exit -1"));
  env.wait_for_event("claude", "url");
  // Goes to the attempt that is now current; its echo among the events shows that the second login
  // received it.
  ASSERT_TRUE(env.call("submit_signin_code", {{"name", "claude"}, {"code", "second"}}));
  auto r2 = env.finish(second);
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_TRUE(env.saw("claude", "out:Paste code here if prompted > Received code: second"));
}

TEST(Signin, RefusalsAndNoOps) {
  SigninEnv env;
  auto unknown = env.call("signin_backend", {{"name", "Claude"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown backend: Claude");
  auto none = env.call("submit_signin_code", {{"name", "codex"}, {"code", "x"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no sign-in in progress");
  // Cancelling succeeds with null both for a known name with nothing running and for an unknown
  // one.
  for (std::string name : {"claude", "nobody"}) {
    auto c = env.call("cancel_signin", {{"name", name}});
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->is_null());
  }
  {
    // The scratch folder holds no programs, so the login cannot be started.
    testenv::ScopedEnv path("PATH", env.scratch.path().string());
    auto r = env.call("signin_backend", {{"name", "claude"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to spawn claude: No such file or directory (os error 2)");
  }
  // None of the calls so far started a login, and none sent an event, the failed start included.
  EXPECT_TRUE(env.sink.events().empty());
  {
    testenv::ScopedEnv no_home("HOME", std::nullopt);
    signin::secure_codex_home();  // nothing to do, nothing to fail
  }
}

TEST(Signin, CodexPortIsFreedOnlyOfAnEarlierCodex) {
  SigninEnv env;
  testenv::ScopedEnv listen_child("FAKE_LISTEN_CHILD", (env.scratch.path() / "listen-child").string());
  testenv::ScopedEnv pids("FAKE_LSOF_PIDS", (env.scratch.path() / "pids").string());
  testenv::ScopedEnv no_wait("FAKE_LOGIN_NO_WAIT", "1");
  // Starts a helper with its output discarded and in a group of its own, so killing one process
  // can be told apart from killing its whole group.
  auto spawn = [](std::vector<std::string> argv) {
    proc::Options o;
    o.argv = std::move(argv);
    o.out = o.err = proc::Stdio::Null;
    o.new_group = true;
    auto c = proc::spawn(o);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  };
  auto old_login = spawn({"codex", "listen"});
  int first_companion = read_pid(env.scratch.path() / "listen-child");
  // Removes the first id, so the later read_pid() has to wait for the second listener's companion
  // and cannot pick up the old one.
  fs::remove(env.scratch.path() / "listen-child");
  auto stranger = spawn({"sleep", "300"});

  // Another program on the port: it is left alone and the login does not start.
  testenv::write(env.scratch.path() / "pids",
                 "+" + std::to_string(old_login.pid()) + "\n" + std::to_string(stranger.pid()) + "\nnot-a-pid\n0\n");
  // The list mixes a number with a plus sign, a stranger, plain text and 0. Text and 0 must be
  // passed over; on POSIX, kill() with 0 would signal the caller's own group, which here is the
  // test. The old codex is killed although the sign-in as a whole is refused.
  auto busy = env.call("signin_backend", {{"name", "codex"}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "codex login port 41455 is in use by another program");
  EXPECT_TRUE(env.sink.events().empty());
  EXPECT_TRUE(testenv::process_alive(stranger.pid()));

  // An earlier codex of ours goes, but only that process: its group companion stays.
  EXPECT_EQ(old_login.wait().signal, SIGKILL);
  EXPECT_TRUE(testenv::process_alive(first_companion));
  auto fresh = spawn({"codex", "listen"});
  int companion = read_pid(env.scratch.path() / "listen-child");
  auto ended = spawn({"true"});
  int ended_pid = ended.pid();
  // Waiting collects the process, so its id stands for nothing when the sign-in looks at the list.
  ended.wait();  // listed, but gone by the time it is looked at
  testenv::write(env.scratch.path() / "pids", std::to_string(fresh.pid()) + "\n" + std::to_string(ended_pid) + "\n");
  auto r = env.call("signin_backend", {{"name", "codex"}});
  // With the listener killed and the vanished id ignored, nothing is left to hold the port and the
  // login runs to its end.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fresh.wait().signal, SIGKILL);
  EXPECT_TRUE(testenv::process_alive(companion));
  ::kill(companion, SIGKILL);
  ::kill(first_companion, SIGKILL);
  // The stranger and both companions would otherwise outlive the test, since the code under test
  // is meant to spare them.
  stranger.signal(SIGKILL);
}
