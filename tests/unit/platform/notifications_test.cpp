/*
 * Checks how notification bodies are escaped, what is reported when no session bus can be found,
 * and a whole round trip over a private D-Bus daemon. The round trip starts the bus, then a fake
 * server on it, then the notifier, since each needs the one before to be up. What the server was
 * sent is read back from a file of JSON lines.
 */
#include "platform/notifications.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "base/lines.h"
#include "base/process.h"
#include "support/test_env.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using testenv::ScopedEnv;

TEST(Notifications, BodyMarkupIsEscaped) {
  // Only `&`, `<` and `>` turn into entities; double quotes stay, as they need no escape in
  // element text.
  EXPECT_EQ(platform::escape_notification_body("a & b <i>x</i> -> \"q\""),
            "a &amp; b &lt;i&gt;x&lt;/i&gt; -&gt; \"q\"");
}

TEST(Notifications, NoSessionBusFailsAtOnce) {
  // Both variables are cleared because either can lead a client to a bus.
  ScopedEnv addr("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv run("XDG_RUNTIME_DIR", std::nullopt);
  auto r = platform::desktop_notifier(platform::Os::Linux)->notify("t", "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no session bus");
}

// A private session bus with the test notification server on it, which reads
// markup in bodies or, with --plain, shows them as text. The notifier asks which
// once and escapes only for a server that reads markup.
TEST(Notifications, BodiesAreEscapedOnlyForAServerThatReadsMarkup) {
  if (!proc::which("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  for (bool plain : {false, true}) {
    testenv::TempDir dir;
    std::string address = "unix:path=" + (dir.path() / "bus").string();
    proc::Options bus;
    bus.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address};
    bus.new_group = true;
    bus.die_with_parent = true;
    auto daemon = proc::spawn(bus);
    ASSERT_TRUE(daemon) << daemon.error();
    // spawn returns before the daemon has made its socket, and the server below could not connect
    // without it.
    EXPECT_TRUE(testenv::wait_until([&] { return std::filesystem::exists(dir.path() / "bus"); }))
        << "the bus never opened";

    auto out = dir.path() / "shown.jsonl";
    proc::Options srv;
    srv.argv = {(testenv::binary_dir() / "tests/fakes/zz-notification-server").string(), out.string()};
    if (plain) srv.argv.push_back("--plain");
    srv.env["DBUS_SESSION_BUS_ADDRESS"] = address;
    srv.new_group = true;
    srv.die_with_parent = true;
    auto server = proc::spawn(srv);
    ASSERT_TRUE(server) << server.error();
    lines::Reader ready(server->stdout_fd());
    EXPECT_EQ(ready.next(), "ready");

    {
      // Set only while the notifier is in use. Both calls go through one notifier, which the
      // capability check below depends on.
      ScopedEnv a("DBUS_SESSION_BUS_ADDRESS", address);
      auto notifier = platform::desktop_notifier(platform::Os::Linux);
      auto r = notifier->notify("Build <done>", "3 < 4 & \"ok\"\nline");
      EXPECT_TRUE(r) << r.error();
      r = notifier->notify("Fish", "fish & chips <3");
      EXPECT_TRUE(r) << r.error();
    }
    if (plain) {
      EXPECT_EQ(testenv::read(out),
                "{\"app\":\"ZudoZudevu\",\"summary\":\"Build <done>\",\"body\":\"3 < 4 & \\\"ok\\\"\\nline\"}\n"
                "{\"app\":\"ZudoZudevu\",\"summary\":\"Fish\",\"body\":\"fish & chips <3\"}\n");
    } else {
      EXPECT_EQ(testenv::read(out),
                "{\"app\":\"ZudoZudevu\",\"summary\":\"Build <done>\",\"body\":\"3 &lt; 4 &amp; \\\"ok\\\"\\nline\"}\n"
                "{\"app\":\"ZudoZudevu\",\"summary\":\"Fish\",\"body\":\"fish &amp; chips &lt;3\"}\n");
    }
    EXPECT_EQ(testenv::read(out.string() + ".capabilities"), "GetCapabilities\n") << "asked once";
    // Each process leads its own group, so the signal also reaches its children; the waits reap
    // them before the temporary folder goes.
    server->signal_group(SIGKILL);
    server->wait();
    daemon->signal_group(SIGKILL);
    daemon->wait();
  }
}
