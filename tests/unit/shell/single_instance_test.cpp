/*
 * Walks one socket name through its life within a single process: free, held by a listener, handed
 * over to, closed and taken again. A second test checks what the name depends on.
 */
#include "shell/single_instance.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/tasks.h"

using namespace std::chrono_literals;

TEST(SingleInstance, SecondLaunchHandsOverToTheFirst) {
  // The random part keeps this run apart from a running app or a parallel test.
  std::string name = single_instance::socket_name(::getuid(), "/tmp/test-" + ids::uuid_v4());
  EXPECT_FALSE(single_instance::hand_over(name)) << "nobody runs yet";

  auto reopened = std::make_shared<tasks::OneShot<bool>>();
  auto first = single_instance::listen(name, [reopened] { reopened->set(true); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(single_instance::listen(name, [] {})) << "the name is taken while the first instance runs";

  EXPECT_TRUE(single_instance::hand_over(name));
  // A successful hand-over doesn't by itself show that the callback ran, so this waits for it.
  EXPECT_TRUE(reopened->wait_for(5s));

  (*first)->close();
  EXPECT_FALSE(single_instance::hand_over(name)) << "after close, a new launch runs on its own";
  auto again = single_instance::listen(name, [] {});
  EXPECT_TRUE(again) << "and can take the name";
}

TEST(SingleInstance, NamesDependOnUserAndDataFolder) {
  // Two launches work out the name separately and meet only if equal inputs give equal names.
  EXPECT_EQ(single_instance::socket_name(1000, "/a"), single_instance::socket_name(1000, "/a"));
  EXPECT_NE(single_instance::socket_name(1000, "/a"), single_instance::socket_name(1001, "/a"));
  EXPECT_NE(single_instance::socket_name(1000, "/a"), single_instance::socket_name(1000, "/b"));
}
