/*
 * Tests how the local daemon is recognised, started and asked. A health probe yields a HealthInfo;
 * a compatible one marks the daemon as up, while an incompatible one clears the mark and may end
 * the process it names. Tool requests go to the same port, and call_serve_with_ensure adds a check
 * or start and one repeat when the daemon seems down. Both probes and requests first require that
 * the port's listener belongs to this user. The up mark is shared by the whole process, so tests
 * set it by hand to choose their starting point.
 */
#include "corvane/corvane_serve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"
#include "corvane_fixture.h"

using namespace corvane_test;
using corvane_serve::HealthInfo;

namespace {

// Without a tools_path the version alone decides, so most cases pass just that.
HealthInfo h(std::string version, std::optional<std::string> tools_path = std::nullopt) {
  return HealthInfo{std::move(version), std::nullopt, std::move(tools_path)};
}

}  // namespace

// The lowest accepted version is 1.93.1, but a daemon that names its tools path is judged by that
// path instead: 0.1.0 with /api/tools passes, 1.93.1 with /api/tools/ does not.
TEST(CorvaneServe, Compatibility) {
  struct Case {
    // Outer blanks, leading lowercase v's, plus signs and a suffix like -beta are tolerated. Parts
    // compare as numbers, so 01 equals 1, and a missing third part counts as 0: 1.94 passes while
    // 1.93 falls short. A patch of 99999999999 is refused, not taken as a very high one.
    HealthInfo info;
    bool want;
  } cases[] = {
      {h("1.93.0"), false},
      {h("1.93.1"), true},
      {h("v1.93.1"), true},
      {h("vv1.93.1"), true},
      {h("1.94"), true},
      {h("2.0.0"), true},
      {h(" 1.93.1-beta \n"), true},
      {h("1"), false},
      {h("1.x.5"), false},
      {h("1.93"), false},
      {h("1.93.01"), true},
      {h("V1.93.1"), false},
      {h("+1.+93.1"), true},
      {h("1.93.99999999999"), false},
      {h(""), false},
      {h("1.93.1", "/api/tools/"), false},
      {h("0.1.0", "/api/tools"), true},
  };
  for (auto& c : cases)
    EXPECT_EQ(corvane_serve::daemon_compatible(c.info), c.want)
        << "'" << c.info.version << "' " << c.info.tools_path.value_or("-");
}

// An answer counts when ok is a real true and version is a string; a 500 fails whatever its body
// says. A pid or toolsPath of the wrong type is dropped without spoiling the rest.
TEST(CorvaneServe, HealthAnswersThatCount) {
  Env env;
  FakeDaemon d;
  d.attach(env.ctx());
  struct Case {
    int status;
    std::string body;
    bool answers;
    // 4294967338 is 2^32 + 42, so its low 32 bits give 42; a negative or fractional pid gives
    // none.
    std::optional<uint32_t> pid;
    std::optional<std::string> tools_path;
  } cases[] = {
      {200, R"({"ok":true,"version":"1.0","pid":42,"toolsPath":"/api/tools"})", true, 42, "/api/tools"},
      {200, R"({"ok":true,"version":"1.0","pid":-1,"toolsPath":5})", true, std::nullopt, std::nullopt},
      {200, R"({"ok":true,"version":"1.0","pid":1.5})", true, std::nullopt, std::nullopt},
      {200, R"({"ok":true,"version":"1.0","pid":4294967338})", true, 42, std::nullopt},  // low 32 bits
      {200, R"({"ok":"true","version":"1.0"})", false},
      {200, R"({"ok":true,"version":1})", false},
      {200, "<html>", false},
      {500, R"({"ok":true,"version":"1.94.0"})", false},
  };
  for (auto& c : cases) {
    d.set_health({c.status, c.body});
    auto info = corvane_serve::probe_health(env.ctx());
    // Stops the test on a mismatch, so the fields below are read only from an answer that was
    // expected.
    ASSERT_EQ(info.has_value(), c.answers) << c.body;
    if (!info) continue;
    EXPECT_EQ(info->version, "1.0");
    EXPECT_EQ(info->pid, c.pid) << c.body;
    EXPECT_EQ(info->tools_path, c.tools_path) << c.body;
  }
  env.ctx().corvane_serve_port = closed_port();
  EXPECT_FALSE(corvane_serve::probe_health(env.ctx()));
}

// The pid in a health answer is only what the daemon claims, so it is checked before any signal
// goes out. Zero and -1 matter most: to kill they mean whole groups of processes rather than one.
TEST(CorvaneServe, OnlyAStaleCorvaneOfOursIsSignalled) {
  Env env;
  // A real "corvane" process of this user, standing in for an old daemon.
  proc::Options o;
  o.argv = {(env.bin.path() / "corvane").string(), "serve"};
  // Keeps the process alive while the checks run.
  o.env["FAKE_CORVANE_DELAY"] = "20";
  // A group of its own lets signal_group at the end reach whatever the script started, and not the
  // test itself.
  o.new_group = true;
  auto stale = proc::spawn(o);
  ASSERT_TRUE(stale);
  auto other = proc::spawn(proc::Options{.argv = {"sleep", "20"}, .new_group = true});
  ASSERT_TRUE(other);
  // Between fork and exec a child still bears the test's name; the logged line proves that the
  // script is running.
  ASSERT_TRUE(env.wait_runs_of("serve", 1));  // the shell has its name by now

  struct Case {
    uint32_t pid;
    bool allowed;
  } cases[] = {{0, false},
               {0xFFFFFFFFu, false},  // -1 as a pid_t: every process we may signal
               {static_cast<uint32_t>(::getpid()), false},
               {static_cast<uint32_t>(other->pid()), false},
               {4194305, false},  // above any pid Linux hands out
               {static_cast<uint32_t>(stale->pid()), true}};
  for (auto& c : cases) EXPECT_EQ(corvane_serve::may_signal_stale_pid(c.pid), c.allowed) << c.pid;

  // An incompatible daemon naming another process: that process lives on.
  FakeDaemon d;
  d.attach(env.ctx());
  // 1.93.0 is just below the limit, so the check goes on to consider the pid.
  d.set_health({200, R"({"ok":true,"version":"1.93.0","pid":)" + std::to_string(other->pid()) + "}"});
  EXPECT_FALSE(corvane_serve::serve_healthy(env.ctx()));
  // An empty result means that the process was still running after 200 ms.
  EXPECT_FALSE(other->wait_for(200ms));
  // Naming the stale daemon: it is ended.
  d.set_health({200, R"({"ok":true,"version":"1.93.0","pid":)" + std::to_string(stale->pid()) + "}"});
  // Set by hand so that the check below can show an incompatible answer clearing it.
  corvane_serve::set_serve_marked_up(true);
  EXPECT_FALSE(corvane_serve::serve_healthy(env.ctx()));
  EXPECT_FALSE(corvane_serve::serve_marked_up());
  auto st = stale->wait_for(5s);
  ASSERT_TRUE(st);
  // The stale daemon was asked to end, not killed outright.
  EXPECT_EQ(st->signal, SIGTERM);
  // The signal above may have ended only the script, so its group is cleared as well. The other
  // process has not been reaped yet, hence the wait.
  stale->signal_group(SIGKILL);
  other->signal_group(SIGKILL);
  other->wait();
}

// Both threads may find the daemon down at the same moment, and still a single start has to serve
// them both.
TEST(CorvaneServe, ConcurrentEnsuresStartOneDaemon) {
  Env env;
  FakeDaemon d;
  d.attach(env.ctx());
  // At 5 ms a poll this allows about a second, against some 10 ms with the two polls of
  // short_context.
  env.ctx().corvane_start_polls = 200;  // room for the started process to log itself
  // Health turns good only once a serve run is logged, like a daemon that comes up after its
  // start. It is assigned before the threads exist because this field has no locked setter.
  d.healthy_when = [&] { return env.runs_of("serve") > 0; };
  std::thread a([&] { corvane_serve::ensure_cv_serve(env.ctx()); });
  std::thread b([&] { corvane_serve::ensure_cv_serve(env.ctx()); });
  a.join();
  b.join();
  EXPECT_TRUE(corvane_serve::serve_marked_up());
  auto runs = env.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0],
            (std::vector<std::string>{"serve", "--port", std::to_string(d.server.port()), "--host", "127.0.0.1"}));
}

// The port is closed and the CLI's link is gone, so neither a probe nor a start can succeed and
// the mark has to stay clear.
TEST(CorvaneServe, EnsureGivesUpWithoutAStartableCli) {
  Env env;
  fs::remove(env.bin.path() / "corvane");
  corvane_serve::ensure_cv_serve(env.ctx());  // returns, does not throw or hang
  EXPECT_FALSE(corvane_serve::serve_marked_up());
}

// Null params are sent as {}, anything else as it is, even an array or a bare number. The answer
// keeps the daemon's key order: {"b":1,"a":2} is not sorted. An error that is not a string gives
// way to a fixed text, and the HTTP status follows either one.
TEST(CorvaneServe, ToolRequestAnswers) {
  Env env;
  FakeDaemon d;
  d.attach(env.ctx());
  struct Case {
    json params;
    int status;
    std::string body;
    std::string sent;
    std::string want;  // the answer, or the error text when the status is not 2xx
  } cases[] = {
      {nullptr, 200, R"({"b":1,"a":2})", "{}", R"({"b":1,"a":2})"},
      {json::array({1, 2}), 200, "null", "[1,2]", "null"},
      {7, 200, "[]", "7", "[]"},
      {{{"q", "x"}}, 500, R"({"error":"boom"})", R"({"q":"x"})", "boom (HTTP 500 Internal Server Error)"},
      {nullptr, 400, R"({"error":5})", "{}", "cv serve error (HTTP 400 Bad Request)"},
      {nullptr, 429, "{}", "{}", "cv serve error (HTTP 429 Too Many Requests)"},
  };
  for (auto& c : cases) {
    d.set_tool({c.status, c.body});
    auto r = corvane_serve::call_serve(env.ctx(), "token_search", c.params);
    auto requests = d.server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().body, c.sent);
    EXPECT_EQ(requests.back().path, "/api/tools/token_search");
    if (c.status == 200) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->dump(), c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.want);
      // An HTTP answer, even a refusal, proves that the daemon had the request, so a transfer must
      // not go on to the CLI.
      EXPECT_FALSE(r.error().not_sent);
    }
  }
  // A body that is not JSON is reported as a parse failure, even under an error status.
  d.set_tool({500, "<html>oops</html>", "text/html"});
  auto bad = corvane_serve::call_serve(env.ctx(), "token_search", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("cv serve bad json: ")) << bad.error().text;

  corvane_serve::set_serve_marked_up(true);
  d.set_tool({404, R"({"error":"no such tool"})"});
  EXPECT_EQ(corvane_serve::call_serve(env.ctx(), "token_search", nullptr).error().text,
            "no such tool (HTTP 404 Not Found)");
  // A 404 clears the mark although its text is passed on: whatever answers there does not offer
  // the tool.
  EXPECT_FALSE(corvane_serve::serve_marked_up());

  env.ctx().corvane_serve_port = closed_port();
  auto down = corvane_serve::call_serve(env.ctx(), "token_search", nullptr);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().text.starts_with("cv serve unreachable: ")) << down.error().text;
  // No connection was made, so nothing was delivered; this flag is what separates a harmless
  // second route from a double transfer.
  EXPECT_TRUE(down.error().not_sent);
}

TEST(CorvaneServe, RetryAfterEnsureOnlyWhenTheDaemonSeemsDown) {
  Env env;
  FakeDaemon d;
  d.attach(env.ctx());
  d.set_tool({400, R"({"error":"bad wallet"})"});
  // Marked up and a tool error: asked once, nothing started.
  corvane_serve::set_serve_marked_up(true);
  auto r = corvane_serve::call_serve_with_ensure(env.ctx(), "wallet_list", nullptr);
  EXPECT_EQ(r.error(), "bad wallet (HTTP 400 Bad Request)");
  EXPECT_EQ(d.tool_requests(), 1u);
  // Not marked up (as at start): the same error leads to one check and one repeat.
  corvane_serve::set_serve_marked_up(false);
  r = corvane_serve::call_serve_with_ensure(env.ctx(), "wallet_list", nullptr);
  // The repeat's error leads and the first attempt's goes in the brackets, so both can be read
  // even when they are equal.
  EXPECT_EQ(r.error(), "bad wallet (HTTP 400 Bad Request) (after ensure; first: bad wallet (HTTP 400 Bad Request))");
  // One request from the first call and two from this one.
  EXPECT_EQ(d.tool_requests(), 3u);
  EXPECT_EQ(env.runs_of("serve"), 0u);  // the daemon was healthy: nothing started
  // A 404 while marked up also counts as down.
  corvane_serve::set_serve_marked_up(true);
  d.set_tool({404, "{}"});
  r = corvane_serve::call_serve_with_ensure(env.ctx(), "wallet_list", nullptr);
  EXPECT_EQ(r.error(),
            "cv serve error (HTTP 404 Not Found) (after ensure; first: cv serve error (HTTP 404 Not Found))");
  // Three so far plus the 404 and its repeat; the mark set beforehand did not prevent the second
  // request.
  EXPECT_EQ(d.tool_requests(), 5u);
}

// The daemon's port is fixed, so another local user may hold it first: such a
// listener gets neither health probes nor tool requests, and tool calls fall
// back as if no daemon ran.
TEST(CorvaneServe, AListenerOfAnotherUserIsNotUsed) {
  Env env;
  FakeDaemon ours;
  ours.attach(env.ctx());
  // This half needs no special rights: the test's own server must be listed under the test's user.
  auto uids = corvane_serve::loopback_listener_uids(env.ctx().corvane_serve_port);
  ASSERT_TRUE(uids);
  EXPECT_EQ(*uids, std::vector<unsigned>{::getuid()});
  EXPECT_TRUE(corvane_serve::listener_is_ours(env.ctx()));
  EXPECT_TRUE(corvane_serve::serve_healthy(env.ctx()));

  // Only root can switch the child to another user, so the second half is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // Carries the child's port to the parent and, by arriving at all, says that the child is
  // listening.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group has to change before the user, because giving up root also gives up the right to
  // change groups. The child leaves through _exit so that the parent's fixtures are not torn down
  // a second time.
  if (child == 0) {
    // nobody, listening on a loopback port of its own choosing
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the kernel pick a free one; getsockname then reports it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ::_exit(1);
    uint16_t port = ntohs(a.sin_port);
    if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(1);
    // Keeps the socket open under the other user until the parent kills this process.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // The parent has closed its own write end, so if the child exits early the read below returns 0
  // and fails the test instead of blocking.
  uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ready[0]);
  env.ctx().corvane_serve_port = port;
  auto theirs = corvane_serve::loopback_listener_uids(port);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(*theirs, std::vector<unsigned>{65534});
  EXPECT_FALSE(corvane_serve::listener_is_ours(env.ctx()));
  EXPECT_FALSE(corvane_serve::serve_healthy(env.ctx()));
  auto r = corvane_serve::call_serve(env.ctx(), "token_search", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "cv serve unreachable: the daemon port belongs to another user");
  // Refused before anything was sent, so callers may turn to the CLI as if no daemon ran.
  EXPECT_TRUE(r.error().not_sent);
  corvane_serve::ensure_cv_serve(env.ctx());  // starts nothing
  EXPECT_TRUE(env.runs().empty());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The socket diagnostics and the /proc tables read the same listeners: ours on a
// loopback or wildcard address, by address family, and none once it closed.
TEST(CorvaneServe, ListenerOwnersReadTheSameBothWays) {
  struct Case {
    const char* what;
    int family;
    const char* addr;
  };
  for (const Case& c : {Case{"127.0.0.1", AF_INET, "127.0.0.1"}, Case{"0.0.0.0", AF_INET, "0.0.0.0"},
                        Case{"::1", AF_INET6, "::1"}, Case{"::", AF_INET6, "::"}}) {
    int fd = ::socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << c.what;
    // Large enough and aligned for either family. Zeroed, it also leaves the port at 0 for the
    // kernel to choose.
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (c.family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, c.addr, &a->sin_addr), 1);
      // The length has to match the family's own address type, not the size of the storage.
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, c.addr, &a->sin6_addr), 1);
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      ::close(fd);
      continue;  // no IPv6 here
    }
    ASSERT_EQ(::listen(fd, 4), 0) << c.what;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), 0) << c.what;
    uint16_t port = ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    auto diag = corvane_serve::listener_uids_from_diag(port);
    auto tables = corvane_serve::listener_uids_from_tables(port);
    ASSERT_TRUE(diag) << c.what;
    ASSERT_TRUE(tables) << c.what;
    // Checked against the known user first, so two equally wrong answers cannot pass by agreeing.
    EXPECT_EQ(*diag, std::vector<unsigned>{::getuid()}) << c.what;
    EXPECT_EQ(*diag, *tables) << c.what;
    ::close(fd);
    // An empty list, not an absent one: the lookup worked and found no listener.
    EXPECT_EQ(corvane_serve::listener_uids_from_diag(port), std::vector<unsigned>{}) << c.what;
    EXPECT_EQ(corvane_serve::listener_uids_from_tables(port), std::vector<unsigned>{}) << c.what;
  }
}
