/*
 * Checks the system-wide sleep switch, the child process that keeps the machine awake while
 * someone needs it, and the launch-at-login files. The code under test takes the system as an Os
 * value, so the macOS and Linux paths both run on one host. Fakes puts fake programs first on
 * PATH, and their log gives the exact command lines to compare. Commands go through
 * DispatchFixture, which builds an App for the chosen system and waits for the answer. The process
 * checks read /proc, so they need Linux underneath.
 */
#include "core/power.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/dispatcher.h"
#include "platform/autostart.h"
#include "platform/sleep.h"
#include "support/process_groups.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/wait.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::Os;

namespace {

// Fake programs first on PATH, each call logged to a file.
struct Fakes {
  // The order of these members matters: log is built from dir, and log_env from log.
  testenv::TempDir dir;
  fs::path log = dir.path() / "calls.log";
  // The old PATH stays behind the fakes, so other programs are still found. PATH must be set, as
  // the result of getenv is joined to a string.
  testenv::ScopedEnv path{"PATH", testenv::fakes_dir().string() + ":" + std::getenv("PATH")};
  testenv::ScopedEnv log_env{"ZZ_FAKE_LOG", log.string()};

  // Each call as its program name followed by its arguments. A fake writes its
  // line in pieces, so a line without its newline yet is not a call: a fake
  // killed then would leave it to run into the next one.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::string text = testenv::read(log);
    text.erase(text.rfind('\n') + 1);  // npos + 1 is 0: no complete line at all
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> call;
      size_t start = 0;
      // Fields are split at the byte 0x1f and not at spaces, so an argument such as a whole
      // AppleScript line stays in one piece.
      for (size_t i; (i = line.find('\x1f', start)) != std::string::npos; start = i + 1)
        call.push_back(line.substr(start, i - start));
      // The last field has no separator after it; a call without arguments gives just the program
      // name.
      call.push_back(line.substr(start));
      out.push_back(call);
    }
    return out;
  }

  // The calls once at least `n` have been logged (a fake logs after it starts).
  std::vector<std::vector<std::string>> await_calls(size_t n) const {
    // When the wait runs out, the calls logged so far are returned, so a caller that needs the
    // number must check it.
    testenv::wait_until([&] { return calls().size() >= n; });
    return calls();
  }
};

// The live children of a process, those whose command line holds `word` when one is given.
std::vector<int> children_of(int parent, const std::string& word = "") {
  std::vector<int> out;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string stat = testenv::read(e.path() / "stat");
    // The program name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are read after the last one: "42 (a) b) S 7" gives state S and parent 7.
    auto close = stat.rfind(')');
    // Entries of /proc that are not processes, and processes that have just gone, have no such
    // line.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    // A killed child stays in /proc as a zombie until its parent collects it; it no longer counts
    // as live.
    if (ppid != parent || state == "Z") continue;
    // Arguments in cmdline are separated by zero bytes, so `word` has to lie within one argument.
    if (!word.empty() && testenv::read(e.path() / "cmdline").find(word) == std::string::npos) continue;
    out.push_back(std::stoi(e.path().filename().string()));
  }
  return out;
}

struct DispatchFixture {
  testenv::RecordingSink sink;
  // Declared after the sink, which it is given when built, so it is also destroyed first.
  core::App application;
  explicit DispatchFixture(Os os) : application(make_ctx(os), sink) {}

  // Static, because it runs in the initialiser, before the application exists.
  static core::Context make_ctx(Os os) {
    core::Context c;
    c.os = os;
    // The same path serves both systems; the launch-at-login tests look for it in the written
    // files.
    c.exe_path = "/Applications/ZudoZudevu.app/Contents/MacOS/ZudoZudevu";
    c.exe_dir = c.exe_path.parent_path();
    return c;
  }

  core::Result call(const std::string& name, json args = json::object()) {
    auto done = std::make_shared<tasks::OneShot<core::Result>>();
    bool handled =
        core::dispatch(application, name, std::move(args), [done](core::Result r) { done->set(std::move(r)); });
    // ASSERT cannot be used in a function that returns a value, so an unhandled name still waits
    // out the ten seconds and comes back as the error "no answer".
    EXPECT_TRUE(handled) << name;
    auto r = done->wait_for(10s);
    EXPECT_TRUE(r) << name << " never answered";
    return r ? *r : std::unexpected(std::string("no answer"));
  }
};

}  // namespace

TEST(KeepAwakeSwitch, PmsetOutputIsReadByItsSleepDisabledLine) {
  // The name matches in any mix of case, followed by tabs or spaces, and a CRLF ending does no
  // harm. The value must be exactly 1, so 10 reads as off.
  struct Case {
    const char* output;
    bool want;
  } cases[] = {
      {"System-wide power settings:\n SleepDisabled\t\t1\n", true},
      {"System-wide power settings:\r\n sleepdisabled 1\r\n", true},
      {" SLEEPDISABLED 1\n", true},
      {" SleepDisabled\t\t0\n", false},
      {"Currently in use:\n standby 1\n", false},
      {"", false},
      {" SleepDisabled 0\n SleepDisabled 1\n", false},  // the first such line decides
      {" SleepDisabled 10\n", false},
  };
  for (auto& c : cases) EXPECT_EQ(platform::parse_pmset_sleep_disabled(c.output), c.want) << c.output;
}

TEST(KeepAwakeSwitch, ReadsTheSystemSettingOnBothSystems) {
  Fakes fakes;
  {
    testenv::ScopedEnv out("FAKE_PMSET_OUTPUT", "System-wide power settings:\n SleepDisabled\t\t1\n");
    EXPECT_TRUE(platform::read_sleep_disabled(Os::Mac));
  }
  EXPECT_EQ(fakes.calls().at(0), (std::vector<std::string>{"pmset", "-g"}));
  {
    // On Linux the switch is read from the state of the sleep targets: "masked" means on, while
    // "static", their ordinary state, means off.
    testenv::ScopedEnv state("FAKE_SYSTEMCTL_STATE", "masked");
    EXPECT_TRUE(platform::read_sleep_disabled(Os::Linux));
  }
  {
    testenv::ScopedEnv state("FAKE_SYSTEMCTL_STATE", "static");
    EXPECT_FALSE(platform::read_sleep_disabled(Os::Linux));
  }
  // Call 0 was pmset, so call 1 is the first of the two systemctl runs.
  auto linux_call = fakes.calls().at(1);
  EXPECT_EQ(linux_call, (std::vector<std::string>{"systemctl", "is-enabled", "sleep.target", "suspend.target",
                                                  "hibernate.target", "hybrid-sleep.target"}));
}

TEST(KeepAwakeSwitch, MissingProgramsReadAsOff) {
  // With an empty folder as PATH neither program can be found, and reading gives plain false
  // rather than an error.
  testenv::TempDir empty;
  testenv::ScopedEnv path("PATH", empty.path().string());
  EXPECT_FALSE(platform::read_sleep_disabled(Os::Mac));
  EXPECT_FALSE(platform::read_sleep_disabled(Os::Linux));
}

TEST(KeepAwakeSwitch, AppleScriptEscapingDoublesBackslashesBeforeQuoting) {
  EXPECT_EQ(platform::applescript_escape(R"(echo "a\b")"), R"(echo \"a\\b\")");
  // Doubling the backslash first and then escaping the quote gives three backslashes and a quote.
  // The other way round, the backslash added for the quote would be doubled too, and the bare
  // quote would end the AppleScript string early.
  EXPECT_EQ(platform::applescript_escape(R"(\")"), R"(\\\")");
  EXPECT_EQ(platform::applescript_escape("plain"), "plain");
}

TEST(KeepAwakeSwitch, RunAdminPassesTheEscapedScriptToOsascript) {
  Fakes fakes;
  // The script has both characters that need escaping, and must arrive as one argument after -e.
  ASSERT_TRUE(platform::run_admin(R"(touch "/tmp/a\b")"));
  EXPECT_EQ(fakes.calls().at(0),
            (std::vector<std::string>{"osascript", "-e",
                                      R"(do shell script "touch \"/tmp/a\\b\"" with administrator privileges)"}));
}

TEST(KeepAwakeSwitch, SetKeepAwakeOnMacRunsPmsetThroughOsascript) {
  Fakes fakes;
  DispatchFixture f(Os::Mac);

  auto r = f.call("set_keep_awake", {{"enabled", true}});
  ASSERT_TRUE(r) << r.error();
  // Success carries no value, so the answer is JSON null.
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(fakes.calls().at(0),
            (std::vector<std::string>{"osascript", "-e",
                                      "do shell script \"pmset -c disablesleep 1\" with administrator privileges"}));
  // The cached flag follows a successful change, in both directions.
  EXPECT_TRUE(power::keep_awake_cached(f.application));
  ASSERT_TRUE(f.call("set_keep_awake", {{"enabled", false}}));
  // Second call, third field: the script that follows "osascript" and "-e".
  EXPECT_EQ(fakes.calls().at(1).at(2), "do shell script \"pmset -c disablesleep 0\" with administrator privileges");
  EXPECT_FALSE(power::keep_awake_cached(f.application));
}

TEST(KeepAwakeSwitch, FailuresLeaveTheTrayAlone) {
  Fakes fakes;
  struct Case {
    Os os;
    const char* var;
    const char* mode;
    const char* want;  // the error, or a part of it
  } cases[] = {
      {Os::Mac, "FAKE_OSASCRIPT", "cancel", "0:91: execution error: User canceled. (-128)"},
      {Os::Mac, "FAKE_OSASCRIPT", "fail", "command failed"},
      {Os::Linux, "FAKE_PKEXEC", "dismiss",
       "authentication canceled: Error executing command as another user: Request dismissed"},
      {Os::Linux, "FAKE_PKEXEC", "refuse", "Error executing command as another user: Not authorized"},
  };
  for (auto& c : cases) {
    testenv::ScopedEnv mode(c.var, c.mode);
    // A new App for each case, so the flag starts as false and a true below could come only from
    // this failed call.
    DispatchFixture f(c.os);
    auto r = f.call("set_keep_awake", {{"enabled", true}});
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error(), c.want);
    EXPECT_FALSE(power::keep_awake_cached(f.application)) << c.mode;
  }
  // The page recognises a dismissed prompt by this word.
  for (auto& c : {cases[0], cases[2]}) EXPECT_NE(std::string(c.want).find("cancel"), std::string::npos);
}

TEST(KeepAwakeSwitch, LinuxMasksTheSleepTargetsThroughPkexec) {
  Fakes fakes;
  DispatchFixture f(Os::Linux);
  ASSERT_TRUE(f.call("set_keep_awake", {{"enabled", true}}));
  ASSERT_TRUE(f.call("set_keep_awake", {{"enabled", false}}));
  auto calls = fakes.calls();
  // The order counts, since whole command lines are compared.
  std::vector<std::string> targets{"sleep.target", "suspend.target", "hibernate.target", "hybrid-sleep.target"};
  auto expect = [&](std::string verb) {
    std::vector<std::string> v{"pkexec", "systemctl", verb};
    v.insert(v.end(), targets.begin(), targets.end());
    return v;
  };
  EXPECT_EQ(calls.at(0), expect("mask"));
  // Each switch logs two calls, pkexec and then the systemctl it runs, which puts the second
  // pkexec at index 2.
  EXPECT_EQ(calls.at(2), expect("unmask"));  // the fake pkexec's systemctl logs in between
}

TEST(KeepAwakeSwitch, MissingAdminProgramIsNamed) {
  testenv::TempDir empty;
  testenv::ScopedEnv path("PATH", empty.path().string());
  // Unlike reading the setting, changing it reports a program that is not there as an error.
  auto mac = platform::apply_sleep_disabled(Os::Mac, true);
  ASSERT_FALSE(mac);
  EXPECT_EQ(mac.error(), "osascript failed: No such file or directory (os error 2)");
  auto lin = platform::apply_sleep_disabled(Os::Linux, true);
  ASSERT_FALSE(lin);
  EXPECT_EQ(lin.error(), "pkexec failed: No such file or directory (os error 2)");
}

TEST(KeepAwakeSwitch, GetKeepAwakeAnswersTheFlag) {
  Fakes fakes;
  // Nothing has been switched on through this App, so the true answer has to come from the pmset
  // output.
  testenv::ScopedEnv out("FAKE_PMSET_OUTPUT", " SleepDisabled 1\n");
  DispatchFixture f(Os::Mac);
  auto r = f.call("get_keep_awake");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, true);
}

// Takes the system as its parameter, so the tests below run once for Mac and once for Linux.
class Holders : public testing::TestWithParam<Os> {};

TEST_P(Holders, OneChildWhileAnyHolderRemains) {
  Fakes fakes;
  {
    // The inner block ends ka before the log is read for the last time.
    power::KeepAwakeHolders ka(GetParam());
    ka.set("telegram", false);  // no holders at all: nothing starts
    EXPECT_FALSE(ka.child_pid());

    ka.set("automations", true);
    auto pid = ka.child_pid();
    ASSERT_TRUE(pid);
    // Wait for the fake to log: stopped earlier, it would leave no complete line, and the count of
    // two calls at the end would not hold.
    fakes.await_calls(1);
    // Holders are a set of names, not a counter. If the repeat counted twice, one false per name
    // would leave a holder over and the child would go on running.
    ka.set("automations", true);
    ka.set("telegram", true);
    EXPECT_EQ(ka.child_pid(), pid);
    ka.set("automations", false);
    EXPECT_EQ(ka.child_pid(), pid);
    EXPECT_TRUE(testenv::process_alive(*pid));
    ka.set("telegram", false);
    EXPECT_FALSE(ka.child_pid());
    EXPECT_TRUE(testenv::process_gone_within(*pid, 2s));
    // Dropping a name that holds nothing changes nothing.
    ka.set("telegram", false);
    EXPECT_FALSE(ka.child_pid());

    ka.set("telegram", true);  // a second round starts a fresh child
    ASSERT_TRUE(ka.child_pid());
    EXPECT_NE(*ka.child_pid(), *pid);
    fakes.await_calls(2);
  }
  auto calls = fakes.calls();
  // Two rounds give two starts; the repeated and overlapping holders started no child of their
  // own.
  ASSERT_EQ(calls.size(), 2u);
  if (GetParam() == Os::Mac) {
    // With -w, caffeinate ends when the process with that id does, so the assertion cannot outlast
    // this one.
    EXPECT_EQ(calls[0], (std::vector<std::string>{"caffeinate", "-i", "-s", "-w", std::to_string(::getpid())}));
  } else {
    // Needed before the access by end() - 2. The arguments between the second and the last two are
    // left open.
    ASSERT_GE(calls[0].size(), 4u);
    EXPECT_EQ(calls[0][0], "systemd-inhibit");
    EXPECT_EQ(calls[0][1], "--what=idle:sleep");
    EXPECT_EQ(std::vector<std::string>(calls[0].end() - 2, calls[0].end()),
              (std::vector<std::string>{"sleep", "infinity"}));
  }
}

TEST_P(Holders, ChildThatCannotStartIsNotRetriedUntilTheNextRound) {
  testenv::TempDir empty;
  testenv::ScopedEnv path("PATH", empty.path().string());
  power::KeepAwakeHolders ka(GetParam());
  // set() does not report the failed start; it shows only in the empty child_pid(). Dropping the
  // holder must then cope with having no child to stop.
  ka.set("automations", true);
  EXPECT_FALSE(ka.child_pid());
  ka.set("automations", false);
  EXPECT_FALSE(ka.child_pid());
}

INSTANTIATE_TEST_SUITE_P(BothSystems, Holders, testing::Values(Os::Mac, Os::Linux),
                         [](const auto& info) { return info.param == Os::Mac ? "Mac" : "Linux"; });

// Runs inside a helper process started by the next test: holds the assertion
// and waits to be killed.
TEST(HoldersHelper, HoldUntilKilled) {
  // The variable is set just for the helper process, so an ordinary run of the whole suite skips
  // this test instead of sleeping for a minute.
  const char* ready = std::getenv("ZZ_HOLDER_READY_FILE");
  if (!ready) GTEST_SKIP() << "only runs as a helper process";
  testenv::RecordingSink sink;
  core::Context ctx;
  ctx.os = Os::Linux;
  core::App app(ctx, sink);
  power::keep_awake_set(app, "automations", true);
  // Written after the holder is set, so once the file exists the parent test can look for the
  // assertion child.
  std::ofstream(ready) << "ready";
  // A limit, so a helper that nobody kills still ends by itself.
  std::this_thread::sleep_for(60s);
}

TEST(HoldersLifetime, AssertionChildDoesNotOutliveTheApplication) {
  Fakes fakes;
  testenv::TempDir dir;
  fs::path ready = dir.path() / "ready";
  proc::Options o;
  // Runs this same test program again, narrowed down to the helper test.
  o.argv = {(testenv::binary_dir() / "tests" / "unit_tests").string(), "--gtest_filter=HoldersHelper.HoldUntilKilled"};
  o.env["ZZ_HOLDER_READY_FILE"] = ready.string();
  o.out = proc::Stdio::Null;
  o.err = proc::Stdio::Null;
  auto helper = proc::spawn(o);
  ASSERT_TRUE(helper) << helper.error();

  ASSERT_TRUE(testenv::wait_until([&] { return fs::exists(ready); }));

  // The assertion child is the helper's child: systemd-inhibit, which became sleep.
  auto children = children_of(helper->pid());
  ASSERT_EQ(children.size(), 1u);
  // SIGKILL cannot be caught, so no destructor runs in the helper, and the child has to end
  // without being stopped by the App.
  helper->signal(SIGKILL);
  helper->wait();
  EXPECT_TRUE(testenv::process_gone_within(children[0], 20s));
}

// The application's holders are its own: the assertion ends with the App.
TEST(HoldersLifetime, AssertionEndsWithTheApp) {
  Fakes fakes;
  testenv::RecordingSink sink;
  core::Context ctx;
  ctx.os = Os::Linux;
  // Outside the block, so the process id is still known after the App has gone.
  std::vector<int> children;
  {
    core::App app(ctx, sink);
    power::keep_awake_set(app, "telegram", true);
    power::keep_awake_set(app, "automations", true);
    // Started, the child may not have become the fake yet: wait for its command line.
    ASSERT_TRUE(testenv::wait_until([&] {
      // "infinity" is an argument of the held command. Two holders are set, yet exactly one such
      // child is expected.
      children = children_of(::getpid(), "infinity");
      return children.size() == 1;
    }));
  }
  // Checked without waiting: the child must have ended by the time the App's destructor returns.
  EXPECT_FALSE(testenv::process_alive(children[0]));
  EXPECT_TRUE(children_of(::getpid(), "infinity").empty());
}

TEST(LaunchAtLogin, BothSystemsSwitchTheirOwnFile) {
  struct Case {
    Os os;
    fs::path file;
    std::string needle;
  } cases[] = {
      {Os::Mac, "Library/LaunchAgents/ZudoZudevu.plist",
       "<string>/Applications/ZudoZudevu.app/Contents/MacOS/ZudoZudevu</string>"},
      {Os::Linux, ".config/autostart/zudozudevu.desktop",
       "Exec=\"/Applications/ZudoZudevu.app/Contents/MacOS/ZudoZudevu\"\n"},
  };
  for (auto& c : cases) {
    testenv::TempHome home;
    // With the variable unset, the Linux entry goes to .config under the temporary home, where the
    // check below looks for it.
    testenv::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    DispatchFixture f(c.os);
    auto get = [&] {
      auto r = f.call("get_launch_at_login");
      EXPECT_TRUE(r);
      // After a failed call this gives null, which equals neither true nor false, so the
      // comparison fails as well.
      return r ? *r : ojson();
    };
    EXPECT_EQ(get(), false);
    ASSERT_TRUE(f.call("set_launch_at_login", {{"enabled", true}}));
    EXPECT_EQ(get(), true);
    EXPECT_NE(testenv::read(home.path() / c.file).find(c.needle), std::string::npos);
    ASSERT_TRUE(f.call("set_launch_at_login", {{"enabled", true}}));  // again: still fine
    ASSERT_TRUE(f.call("set_launch_at_login", {{"enabled", false}}));
    EXPECT_EQ(get(), false);
    EXPECT_FALSE(fs::exists(home.path() / c.file));
    ASSERT_TRUE(f.call("set_launch_at_login", {{"enabled", false}}));  // already off
  }
}

TEST(LaunchAtLogin, ArgumentsAndUnwritableFolders) {
  testenv::TempHome home;
  testenv::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  DispatchFixture f(Os::Linux);
  auto r = f.call("set_launch_at_login");
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "invalid args `enabled` for command `set_launch_at_login`: command set_launch_at_login missing required key "
      "enabled");
  // The missing argument is found before any file work, so not even the folder was created.
  EXPECT_FALSE(fs::exists(home.path() / ".config"));

  // A plain file in the folder's place makes creating .config/autostart fail whatever the user's
  // rights, even for root.
  testenv::write(home.path() / ".config", "a file where the folder should be");
  auto w = f.call("set_launch_at_login", {{"enabled", true}});
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().find(".config/autostart"), std::string::npos) << w.error();
}

TEST(LaunchAtLogin, DesktopEntryQuotesTheExecutablePath) {
  std::string entry = platform::autostart_content(Os::Linux, "/opt/my \"apps\"/$HOME/100%/zz");
  // Two layers of escaping: quoting the Exec value puts a backslash before the quote and the
  // dollar, and the desktop file's own string rules double that backslash. A percent sign is
  // doubled because a single one starts a field code.
  EXPECT_NE(entry.find("Exec=\"/opt/my \\\\\"apps\\\\\"/\\\\$HOME/100%%/zz\"\n"), std::string::npos) << entry;
  // The plist is XML, so the ampersand and both angle brackets in the path have to become
  // entities.
  std::string plist = platform::autostart_content(Os::Mac, "/Apps/A&B <x>.app/Contents/MacOS/zz");
  EXPECT_NE(plist.find("<string>/Apps/A&amp;B &lt;x&gt;.app/Contents/MacOS/zz</string>"), std::string::npos);
}

TEST(LaunchAtLogin, HiddenAutostartEntryCountsAsOff) {
  testenv::TempHome home;
  testenv::TempDir config;
  // A folder apart from the home, so finding the entry there shows that the variable is followed.
  testenv::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  ASSERT_TRUE(platform::set_autostart(Os::Linux, "/usr/bin/zz", true));
  EXPECT_TRUE(fs::exists(config.path() / "autostart/zudozudevu.desktop"));
  EXPECT_EQ(platform::autostart_enabled(Os::Linux), true);
  // The file still exists, so its presence alone does not decide: Hidden=true makes the entry
  // count as off.
  testenv::write(config.path() / "autostart/zudozudevu.desktop", "[Desktop Entry]\nHidden=true\n");
  EXPECT_EQ(platform::autostart_enabled(Os::Linux), false);
}
