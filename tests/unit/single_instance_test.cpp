/*
 * Checks the `instance` functions in the order a user would cause them: a launch with no one
 * listening, a second launch that reaches the first, then a launch after the first has closed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/ids.h"
#include "base/tasks.h"
#include "shell/single_instance.h"

using namespace std::chrono_literals;

TEST(SingleInstance, SecondLaunchHandsOverToTheFirst) {
  std::string name = instance::socket_name(::getuid(), "/tmp/test-" + ids::uuid_v4());
  EXPECT_FALSE(instance::hand_over(name)) << "nobody runs yet";

  // Shared with the callback, so the OneShot lives as long as either side still needs it.
  auto reopened = std::make_shared<OneShot<bool>>();
  auto first = instance::listen(name, [reopened] { reopened->set(true); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(instance::listen(name, [] {})) << "the name is taken while the first instance runs";

  EXPECT_TRUE(instance::hand_over(name));
  EXPECT_TRUE(reopened->wait_for(5s));

  (*first)->close();
  // Needs the close() above: until then the same call succeeds.
  EXPECT_FALSE(instance::hand_over(name)) << "after close, a new launch runs on its own";
  auto again = instance::listen(name, [] {});
  EXPECT_TRUE(again) << "and can take the name";
}

TEST(SingleInstance, NamesDependOnUserAndDataFolder) {
  EXPECT_EQ(instance::socket_name(1000, "/a"), instance::socket_name(1000, "/a"));
  // Changes one input at a time, so each of user id and folder is shown to matter alone.
  EXPECT_NE(instance::socket_name(1000, "/a"), instance::socket_name(1001, "/a"));
  EXPECT_NE(instance::socket_name(1000, "/a"), instance::socket_name(1000, "/b"));
}
