/*
 * Exercises the base helpers on real pipes, child processes and threads: splitting lines, cleaning
 * text, running and signalling programs, strict JSON, ids and hand-over between tasks. The process
 * tests start ordinary tools such as sh and sleep and judge them by status, output and what they
 * leave on disk. Order matters in several of them: descriptors are counted before and after the
 * spawns, and a signal is tried both before and after the child is reaped.
 */
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/json_util.h"
#include "base/lines.h"
#include "base/process.h"
#include "base/tasks.h"
#include "base/text.h"
#include "support/test_env.h"

using namespace std::chrono_literals;

namespace {

// Sends data through a pipe and collects what the reader yields until end of input. Writing needs
// its own thread because a write larger than the pipe's buffer blocks until someone reads, so the
// 300000-byte case would hang on a single thread.
std::vector<std::string> lines_of(const std::string& data) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  std::thread w([&] {
    ssize_t n = ::write(p[1], data.data(), data.size());
    (void)n;
    ::close(p[1]);
  });
  std::vector<std::string> out;
  lines::Reader reader(p[0]);
  while (auto l = reader.next()) out.emplace_back(*l);
  // The read end stays open until the writer is done, since writing to a pipe that nobody can read
  // raises SIGPIPE. The writer closes its own end, without which the loop above would wait
  // forever.
  w.join();
  ::close(p[0]);
  return out;
}

size_t open_fds() {
  size_t n = 0;
  // The iterator's own descriptor is counted too, which cancels out when two counts are compared.
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += !e.path().empty();
  return n;
}

}  // namespace

TEST(LinesReader, SplitsLikeTheAgentsWrite) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},  // CR before LF dropped, last line without LF counts
      {"\n\n", {"", ""}},
      {"x\ry\n", {"x\ry"}},  // a lone CR stays
      {"tail\r", {"tail"}},
  };
  for (auto& c : cases) EXPECT_EQ(lines_of(c.in), c.want) << c.in;
  // Larger than the usual 64 KiB pipe buffer, so the line has to be joined from several reads
  // without losing bytes or the line after it.
  std::string big(300000, 'z');
  auto got = lines_of(big + "\nend");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), big.size());
}

TEST(Text, Utf8AndWhiteSpace) {
  EXPECT_EQ(text::utf8_lossy("ok\xff"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(text::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_EQ(text::utf8_lossy("\xC3\xA9"), "\xC3\xA9");
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_TRUE(text::is_valid_utf8("\xF0\x9F\x98\x80"));
  EXPECT_EQ(text::trim("\xE3\x80\x80 \t hi \n\xC2\xA0"), "hi");  // ideographic space, NBSP
  EXPECT_TRUE(text::is_blank(" \n\r\t"));
  EXPECT_EQ(text::strip_ansi("\x1b[1;32mcode\x1b[0m"), "code");
  // The count is in code points, not bytes: two characters here take three bytes, and the accented
  // letter is not split.
  EXPECT_EQ(text::take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
}

// The three fields are exit code, signal number and whether a core was dumped. When a signal ended
// the process, the code of -1 does not show in the text.
TEST(ExitStatus, Formats) {
  EXPECT_EQ((proc::ExitStatus{2, 0, false}).to_string(), "exit status: 2");
  EXPECT_EQ((proc::ExitStatus{-1, 15, false}).to_string(), "signal: 15 (SIGTERM)");
  EXPECT_EQ((proc::ExitStatus{-1, 11, true}).to_string(), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST(Process, RunCapturesBothStreamsWithoutDeadlock) {
  // 1 MiB on each stream: more than any pipe buffer.
  auto r = proc::run({.argv = {"sh", "-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 3"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), 1048576u);
  EXPECT_EQ(r->err.size(), 1048576u);
  EXPECT_EQ(r->status.to_string(), "exit status: 3");
}

TEST(Process, StartFailuresAreReportedAtStart) {
  // Taken before the first spawn, so the later comparison covers both failed starts and the
  // successful one.
  size_t fds_before = open_fds();
  auto missing = proc::spawn({.argv = {"zz-no-such-program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto bad_cwd = proc::spawn({.argv = {"true"}, .cwd = "/nonexistent/dir"});
  ASSERT_FALSE(bad_cwd);
  // A missing directory gives ENOENT just as a missing program does, so only the number is checked
  // and the wording around it stays free.
  EXPECT_NE(bad_cwd.error().find("os error 2"), std::string::npos);
  {
    // The inner block destroys the child object before descriptors are counted again, so its stdin
    // pipe has to be closed by then.
    auto started = proc::spawn({.argv = {"true"}, .in = proc::Stdio::Pipe});
    ASSERT_TRUE(started) << started.error();
    started->wait();
  }
  // Neither a failed start nor a finished child leaves a pipe or /dev/null open.
  EXPECT_EQ(open_fds(), fds_before);
  // Placed last because it holds until the test ends: with an empty PATH, the earlier spawn of
  // "true" by name would fail as well.
  testenv::ScopedEnv path("PATH", "");
  EXPECT_FALSE(proc::spawn({.argv = {"sh"}}));
}

TEST(Process, InputEnvCwdAndSignals) {
  testenv::TempDir dir;
  auto r = proc::run(
      {.argv = {"sh", "-c", "cat; printf %s \"$ZZ_X\"; pwd"}, .cwd = dir.path().string(), .env = {{"ZZ_X", "set"}}},
      std::nullopt, std::string("in-"));
  ASSERT_TRUE(r);
  // The three commands print in turn: cat echoes the input and ends only when its stdin is closed,
  // printf adds the variable, and pwd adds the directory. The path is made canonical because the
  // temporary directory may be reached through a symbolic link.
  EXPECT_EQ(r->out, "in-set" + std::filesystem::canonical(dir.path()).string() + "\n");

  // The child's environment is this process's, with variables set and removed.
  testenv::ScopedEnv kept("ZZ_KEPT", "kept"), removed("ZZ_REMOVED", "there");
  // The form ${ZZ_REMOVED-unset} gives "unset" only if the variable is absent; one merely set to
  // empty would print nothing. The value "a=b" shows that an equals sign inside a value survives.
  auto env = proc::run({.argv = {"sh", "-c", "printf '%s %s %s' \"$ZZ_KEPT\" \"${ZZ_REMOVED-unset}\" \"$ZZ_NEW\""},
                        .env = {{"ZZ_REMOVED", std::nullopt}, {"ZZ_NEW", "a=b"}}});
  ASSERT_TRUE(env) << env.error();
  EXPECT_EQ(env->out, "kept unset a=b");

  auto c = proc::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->wait_for(20ms));
  EXPECT_TRUE(c->signal(SIGTERM));
  EXPECT_EQ(c->wait().to_string(), "signal: 15 (SIGTERM)");
  EXPECT_FALSE(c->signal(SIGTERM));  // reaped: never signalled again
}

// Only the process meant is signalled: never a group, never this process, not
// one whose start time says its id went to another, not another program.
TEST(Process, SignalIfOursChecksWhoItReaches) {
  auto c = proc::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(c) << c.error();
  auto info = proc::process_info(c->pid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->program, "sleep");
  EXPECT_EQ(info->ppid, ::getpid());
  EXPECT_EQ(info->uid, ::getuid());
  using S = proc::Signalled;
  // An empty Meant sets no condition, so the first three rows must be refused on the id alone. To
  // kill(), 0 means the caller's own group and -1 every process it may signal.
  struct Case {
    int pid;
    proc::Meant meant;
    S want;
  } cases[] = {
      {0, {}, S::NotOurs},
      {-1, {}, S::NotOurs},
      {::getpid(), {}, S::NotOurs},
      {c->pid(), {.start = info->start + 1}, S::Gone},  // a recycled id
      {c->pid(), {.programs = {"corvane"}}, S::NotOurs},
  };
  for (auto& k : cases) EXPECT_EQ(proc::signal_if_ours(k.pid, SIGTERM, k.meant), k.want) << k.pid;
  EXPECT_FALSE(c->wait_for(20ms));  // none of them reached it
  // Signal 0 delivers nothing and only tests that the process can be reached, so the child is
  // still there for the SIGTERM that follows.
  EXPECT_EQ(proc::signal_if_ours(c->pid(), 0, {.start = info->start, .programs = {"sleep"}}), S::Sent);
  EXPECT_EQ(proc::signal_if_ours(c->pid(), SIGTERM, {.start = info->start, .programs = {"sleep"}}), S::Sent);
  EXPECT_EQ(c->wait().signal, SIGTERM);
  EXPECT_EQ(proc::signal_if_ours(c->pid(), SIGTERM, {.start = info->start}), S::Gone);
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
  testenv::TempDir dir;
  auto marker = dir.path() / "grandchild-ran";
  // The background subshell would create the marker after one second, but the limit strikes at
  // 100ms. Killing only sh would leave that subshell running, so the test sleeps 1500ms, past the
  // moment the marker would appear, before looking for it.
  auto r = proc::run({.argv = {"sh", "-c", "(sleep 1; touch " + marker.string() + ") & sleep 30"}}, 100ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Json, StrictParseAndPointers) {
  auto dup = json_util::parse_strict(R"({"theme":"light","theme":"dark"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `theme`");
  auto ok = json_util::parse_strict(R"({"b":1,"a":{"x":[1,{"y":"z"}]}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(), R"({"b":1,"a":{"x":[1,{"y":"z"}]}})");  // declared order kept
  json j = json(*ok);
  // The pointer walks object a, array x, its second element and then y. Index 9 lies past the end
  // of that two-element array and gives null.
  ASSERT_NE(json_util::at_pointer(j, "/a/x/1/y"), nullptr);
  EXPECT_EQ(*json_util::at_pointer(j, "/a/x/1/y"), "z");
  EXPECT_EQ(json_util::at_pointer(j, "/a/x/9"), nullptr);
  EXPECT_EQ(json_util::str(j, "b", "fallback"), "fallback");  // mistyped member
  EXPECT_FALSE(json_util::parse("{"));
}

TEST(Ids, UuidsHashesBase64) {
  auto u = ids::uuid_v4();
  ASSERT_EQ(u.size(), 36u);
  // In the dashed form, index 14 holds the version digit and index 19 the variant digit, whose top
  // two bits are 10, hence 8, 9, a or b.
  EXPECT_EQ(u[14], '4');
  EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
  EXPECT_EQ(ids::uuid_v4_simple().size(), 32u);
  EXPECT_EQ(ids::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Lengths 0 to 4 cover empty input, two, one and no padding characters, and a second group of
  // four.
  for (std::string s : {"", "f", "fo", "foo", "foob"}) EXPECT_EQ(ids::base64_decode(ids::base64(s)), s);
  EXPECT_EQ(ids::base64("foob"), "Zm9vYg==");
}

TEST(Tasks, ChannelAndOneShot) {
  tasks::Channel<int> ch;
  // Closing the channel is what ends the receiving loop below; values sent before the close must
  // still arrive, in order.
  tasks::spawn([&] {
    for (int i = 0; i < 3; ++i) ch.send(i);
    ch.close();
  });
  std::vector<int> got;
  while (auto v = ch.recv()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  tasks::OneShot<int> once;
  EXPECT_FALSE(once.wait_for(10ms));
  // The first value wins: the second set is refused and wait still returns 7.
  EXPECT_TRUE(once.set(7));
  EXPECT_FALSE(once.set(8));
  EXPECT_EQ(once.wait(), 7);
  // The task holds ch by reference and may still be returning from close when the loop ends, so it
  // has to finish before ch is destroyed.
  EXPECT_TRUE(tasks::wait_idle(2s));
}
