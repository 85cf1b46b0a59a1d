#include "base/streamed_child.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/process_tree.h"
#include "base/tasks.h"
#include "support/process_groups.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using streamed_child::Stream;

namespace {

struct Lines {
  std::vector<std::string> out, err;
};

streamed_child::Spec shell(const std::string& script, Lines* lines = nullptr) {
  streamed_child::Spec s;
  s.command.argv = {"/bin/bash", "-c", script};
  if (lines)
    s.on_line = [lines](Stream st, std::string_view l) {
      (st == Stream::Out ? lines->out : lines->err).emplace_back(l);
    };
  return s;
}

// Runs a spec on its own thread and reports its process group as soon as it starts.
struct Background {
  std::shared_ptr<tasks::OneShot<int>> pgid = std::make_shared<tasks::OneShot<int>>();
  std::shared_ptr<tasks::OneShot<std::expected<streamed_child::Outcome, std::string>>> done =
      std::make_shared<tasks::OneShot<std::expected<streamed_child::Outcome, std::string>>>();

  explicit Background(streamed_child::Spec spec) {
    spec.on_start = [p = pgid](int pid) { p->set(pid); };
    std::thread([spec = std::move(spec), d = done]() mutable {
      d->set(streamed_child::run(std::move(spec)));
    }).detach();
  }
  int group() {
    auto g = pgid->wait_for(10s);
    EXPECT_TRUE(g) << "the child never started";
    return g.value_or(-1);
  }
  streamed_child::Outcome wait(std::chrono::milliseconds limit) {
    auto r = done->wait_for(limit);
    EXPECT_TRUE(r) << "the run did not end in time";
    if (!r || !*r) return {};
    return **r;
  }
};

}  // namespace

TEST(StreamedChild, LinesOfBothStreamsAsTheyCome) {
  Lines l;
  std::string big(100000, 'x');
  auto r = streamed_child::run(
      shell("printf 'one\\r\\ntwo\\n\\n'; printf 'warn\\n' >&2; printf '" + big + "\\nlast'; printf 'no end' >&2", &l));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(l.out, (std::vector<std::string>{"one", "two", "", big, "last"}));
  EXPECT_EQ(l.err, (std::vector<std::string>{"warn", "no end"}));
  EXPECT_TRUE(r->out.empty());
  EXPECT_FALSE(r->cut_off);
}

TEST(StreamedChild, ALineThatIsNotUtf8EndsDeliveryButTheStreamIsDrained) {
  Lines l;
  // Far more than a pipe holds after the bad line: the child must not block.
  auto r = streamed_child::run(
      shell("printf 'good\\n\\xff\\xfe bad\\n'; head -c 300000 /dev/zero | tr '\\0' 'y'; echo; echo fine >&2", &l));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(l.out, (std::vector<std::string>{"good"}));
  EXPECT_EQ(l.err, (std::vector<std::string>{"fine"}));  // the other stream is not affected
}

TEST(StreamedChild, CapturesWholeWithoutALineHandler) {
  auto r = streamed_child::run(shell("printf 'a\\r\\n\\xff\\n'; printf 'e' >&2; exit 3"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a\r\n\xff\n");
  EXPECT_EQ(r->err, "e");
  EXPECT_EQ(r->status.code, 3);
}

TEST(StreamedChild, InputBytesReachTheChildWhole) {
  std::string input;
  for (int i = 0; input.size() < (1u << 20); ++i) input += "line " + std::to_string(i) + " \x01\xff\n";
  auto s = shell("cat; echo done >&2");
  s.input = input;
  auto r = streamed_child::run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, input);
  EXPECT_EQ(r->err, "done\n");
  EXPECT_FALSE(r->input_error);

  // A child that never reads its input does not stall the run.
  auto t = shell("exec 0<&-; sleep 0.2");
  t.input = input;
  auto q = streamed_child::run(t);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->status.success());
  EXPECT_TRUE(q->input_error);

  // Without input, standard input is empty.
  auto e = streamed_child::run(shell("wc -c"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->out, "0\n");
}

TEST(StreamedChild, StartFailureIsTheSystemsText) {
  streamed_child::Spec s;
  s.command.argv = {"zz-no-such-program"};
  bool called = false;
  s.on_start = [&](int) { called = true; };
  auto r = streamed_child::run(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(called);
}

// A child that answers SIGTERM with exit 143 while a background process of its
// own holds the output: the stop ends both, at once.
TEST(StreamedChild, StopEndsTheWholeGroup) {
  auto stop = std::make_shared<streamed_child::Stop>();
  Lines l;
  // The leftover outlasts the wait below: a run that waited for it fails there.
  auto spec = shell("trap 'exit 143' TERM; echo started; sleep 300 & wait", nullptr);
  spec.stop = stop;
  auto lines = std::make_shared<tasks::Channel<std::string>>();
  spec.on_line = [lines](Stream, std::string_view s) { lines->send(std::string(s)); };
  Background bg(spec);
  int pgid = bg.group();
  ASSERT_EQ(lines->recv_for(10s), "started");
  stop->request();
  auto o = bg.wait(30s);
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.status.code, 143);
  EXPECT_TRUE(testenv::group_gone_within(pgid));
}

TEST(StreamedChild, StopReachesLeftoversThatIgnoreTermAndAChildThatIgnoresIt) {
  // The leftover ignores SIGTERM: it is killed once the child has gone.
  {
    auto stop = std::make_shared<streamed_child::Stop>();
    auto spec = shell("(trap '' TERM; echo ready; exec sleep 30) & trap 'exit 143' TERM; wait");
    spec.stop = stop;
    auto lines = std::make_shared<tasks::Channel<std::string>>();
    spec.on_line = [lines](Stream, std::string_view s) { lines->send(std::string(s)); };
    Background bg(spec);
    int pgid = bg.group();
    ASSERT_EQ(lines->recv_for(10s), "ready");
    stop->request();
    auto o = bg.wait(5s);
    EXPECT_TRUE(o.stopped);
    EXPECT_TRUE(testenv::group_gone_within(pgid));
  }
  // The child itself ignores SIGTERM: SIGKILL after the stop grace.
  {
    auto stop = std::make_shared<streamed_child::Stop>();
    auto spec = shell("trap '' TERM; echo ready; sleep 30");
    spec.stop = stop;
    spec.end_grace = 200ms;
    auto lines = std::make_shared<tasks::Channel<std::string>>();
    spec.on_line = [lines](Stream, std::string_view s) { lines->send(std::string(s)); };
    Background bg(spec);
    int pgid = bg.group();
    ASSERT_EQ(lines->recv_for(10s), "ready");
    stop->request();
    auto o = bg.wait(5s);
    EXPECT_EQ(o.status.signal, SIGKILL);
    EXPECT_TRUE(testenv::group_gone_within(pgid));
  }
}

TEST(StreamedChild, AStopRequestedBeforeTheStartStopsAtOnce) {
  auto stop = std::make_shared<streamed_child::Stop>();
  stop->request();
  auto spec = shell("sleep 30");
  spec.stop = stop;
  Background bg(spec);
  auto o = bg.wait(5s);
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.status.signal, SIGTERM);
}

TEST(StreamedChild, TimeLimitKillsTheGroup) {
  // A leftover that holds the output, and one that does not (the end of the
  // output then says nothing about it).
  for (const char* script : {"echo before; sleep 30 & sleep 30", "echo before; sleep 30 >/dev/null 2>&1 & sleep 30"}) {
    Lines l;
    auto spec = shell(script, &l);
    spec.limit = 300ms;
    Background bg(spec);
    int pgid = bg.group();
    auto o = bg.wait(5s);
    EXPECT_TRUE(o.timed_out) << script;
    EXPECT_EQ(o.status.signal, SIGTERM) << script;  // the ending's first word, which the shell does not answer
    EXPECT_TRUE(testenv::group_gone_within(pgid)) << script;
  }
}

TEST(StreamedChild, LeftoversHoldingTheOutputAreEndedAfterTheGrace) {
  Lines l;
  // The leftover outlasts the wait below: a run that waited for it fails there.
  auto spec = shell("echo hi; sleep 300 & exit 0", &l);
  spec.leftover_grace = 300ms;
  Background bg(spec);
  int pgid = bg.group();
  auto o = bg.wait(30s);
  EXPECT_TRUE(o.status.success());
  EXPECT_TRUE(o.cut_off);
  EXPECT_FALSE(o.stopped);
  EXPECT_TRUE(testenv::group_gone_within(pgid));

  // A leftover that lets the output go within the grace is waited for.
  Lines m;
  auto quick = shell("(sleep 0.1; echo late) & echo now", &m);
  quick.leftover_grace = 5s;
  auto r = streamed_child::run(quick);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->cut_off);
  EXPECT_EQ(m.out, (std::vector<std::string>{"now", "late"}));
}

TEST(StreamedChild, EndAllKillsEveryRunningGroup) {
  Background a(shell("sleep 30")), b(shell("sleep 30 & wait"));
  int ga = a.group(), gb = b.group();
  EXPECT_GE(streamed_child::running(), 2);
  streamed_child::end_all();
  EXPECT_EQ(a.wait(5s).status.signal, SIGTERM);
  EXPECT_EQ(b.wait(5s).status.signal, SIGTERM);
  EXPECT_TRUE(testenv::group_gone_within(ga));
  EXPECT_TRUE(testenv::group_gone_within(gb));
}

// What a child starts in a session of its own (as the agent programs start
// their tools) is out of reach of a signal to the child's group; every ending
// reaches it all the same, and nothing else: a process started beside the run
// lives on.
TEST(StreamedChild, EveryEndingReachesToolsInSessionsOfTheirOwn) {
  auto beside = proc::spawn({.argv = {"sleep", "30"}, .new_session = true});
  ASSERT_TRUE(beside) << beside.error();
  enum class End { Limit, Stop, EndAll, Leftover };
  for (End end : {End::Limit, End::Stop, End::EndAll, End::Leftover}) {
    SCOPED_TRACE(static_cast<int>(end));
    // The tool ignores SIGTERM: only the SIGKILL at the ending's end removes it.
    // A leftover outlives a walk of the child's descendants before the child exits.
    std::string script = "setsid bash -c 'trap \"\" TERM; exec sleep 30' </dev/null >/dev/null 2>&1 & echo $!; " +
                         std::string(end == End::Leftover ? "sleep 2.5; exit 0" : "wait");
    auto tool = std::make_shared<tasks::OneShot<int>>();
    auto spec = shell(script);
    spec.on_line = [tool](Stream, std::string_view l) { tool->set(std::stoi(std::string(l))); };
    spec.end_grace = 300ms;
    if (end == End::Limit) spec.limit = 1500ms;
    auto stop = std::make_shared<streamed_child::Stop>();
    spec.stop = stop;
    Background bg(spec);
    auto pid = tool->wait_for(10s);
    ASSERT_TRUE(pid) << "the tool never started";
    ASSERT_TRUE(testenv::wait_until([&] { return proc::process_info(*pid)->program == "sleep"; }));
    if (end == End::Stop) stop->request();
    if (end == End::EndAll) streamed_child::end_all();
    auto o = bg.wait(10s);
    EXPECT_EQ(o.timed_out, end == End::Limit);
    EXPECT_EQ(o.stopped, end == End::Stop);
    EXPECT_TRUE(testenv::process_gone_within(*pid, 3s)) << "the tool outlived the run";
  }
  EXPECT_TRUE(testenv::process_alive(beside->pid())) << "a process outside the run was signalled";
  beside->signal(SIGKILL);
  beside->wait();
}

namespace {

// This process's children: (process id, state) from /proc.
std::vector<std::pair<int, char>> own_children() {
  std::vector<std::pair<int, char>> found;
  const int me = ::getpid();
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto info = proc::process_stat(std::stoi(name)); info && info->ppid == me)
      found.emplace_back(std::stoi(name), info->state);
  }
  return found;
}

}  // namespace

// A child subreaper, as the application is: the tools a run's child leaves in
// sessions of their own are re-parented here once the child has gone, and the
// run reaps them after ending them, whatever the ending. Run in a fresh process,
// which alone is a subreaper.
TEST(StreamedChild, ASubreaperReapsWhatItsRunsLeftBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto runs = [] {
    if (!process_tree::become_subreaper()) std::exit(0);  // nothing is re-parented here then
    enum class End { Stop, Limit, Leftover };
    for (End end : {End::Stop, End::Limit, End::Leftover}) {
      // Tools that only SIGKILL ends, each a shell with a child of its own.
      std::string script =
          "for i in 1 2 3 4 5 6; do setsid bash -c 'trap \"\" TERM; sleep 30; :' </dev/null >/dev/null 2>&1 & "
          "done; echo ready; " +
          std::string(end == End::Leftover ? "sleep 2.5; exit 0" : "wait");  // leftovers outlive a walk
      auto ready = std::make_shared<tasks::OneShot<bool>>();
      auto spec = shell(script);
      spec.on_line = [ready](Stream, std::string_view) { ready->set(true); };
      spec.end_grace = 200ms;
      spec.leftover_grace = 200ms;
      if (end == End::Limit) spec.limit = 1s;
      auto stop = std::make_shared<streamed_child::Stop>();
      spec.stop = stop;
      Background bg(spec);
      if (!ready->wait_for(10s)) std::exit(2);
      if (end == End::Stop) stop->request();
      bg.wait(20s);
      if (auto left = own_children(); !left.empty()) {
        std::fprintf(stderr, "ending %d left %zu children here, the first %d in state %c\n", static_cast<int>(end),
                     left.size(), left[0].first, left[0].second);
        std::exit(1);
      }
    }
    std::exit(0);
  };
  EXPECT_EXIT(runs(), testing::ExitedWithCode(0), "");
}
