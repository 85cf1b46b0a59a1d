/*
 * Table-driven checks of the markers an agent's reply can carry: reading notifications out of it,
 * removing markers from it, and recognising the request to switch the automation off. The cases
 * fix exact matching rules, so a change to one changes which replies have an effect.
 */
#include "automations/protocol.h"

#include <gtest/gtest.h>

using namespace automations;

TEST(AutomationProtocol, Text) {
  EXPECT_EQ(AUTOMATION_PROTOCOL.size(), 368u);
  // The two leading line feeds part this text from the instructions it is appended to.
  EXPECT_EQ(AUTOMATION_PROTOCOL.substr(0, 34), "\n\nZudoZudevu automation protocol: ");
  EXPECT_NE(AUTOMATION_PROTOCOL.back(), '\n');
}

TEST(AutomationProtocol, ParseNotify) {
  using N = std::vector<Notification>;
  // The marker's text is split at the first bar and both parts are trimmed. A missing or blank
  // title becomes ZudoZudevu; a blank body yields no notification.
  struct Case {
    std::string reply;
    N want;
  } cases[] = {
      {"ok\n<<notify: Build done | three tests fixed>>\n", {{"Build done", "three tests fixed"}}},
      {"<<notify: just a body >>", {{"ZudoZudevu", "just a body"}}},
      {"<<notify:   | body>>", {{"ZudoZudevu", "body"}}},
      {"<<notify:>>", {}},
      {"<<notify:   >>", {}},
      {"<<notify: T |  >>", {}},
      {"<<notify: T | a | b>>", {{"T", "a | b"}}},
      {"x <<notify:A|1>> y <<notify:B|2>> z", {{"A", "1"}, {"B", "2"}}},
      {"<<notify: T | line one\nline two\n>>", {{"T", "line one\nline two"}}},
      {"<<notify: T | never closed", {}},
      {"<<notify:A|1>> then <<notify: B | open", {{"A", "1"}}},
      {"<<notify: T | a >> b>>", {{"T", "a"}}},
      {"<< notify: T | b>>, <<Notify: T | b>>, <<notify: T | b> >", {}},
      // What removing the inner marker would join is not seen by the one-pass reader.
      {"<<noti<<notify:A|1>>fy:B|2>>", {{"A", "1"}}},
  };
  for (auto& c : cases) EXPECT_EQ(parse_notify(c.reply), c.want) << c.reply;
}

TEST(AutomationProtocol, StripSentinels) {
  // The disable marker is removed first: otherwise its >> would close the unclosed notify marker
  // in the third case and leave nothing.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Status ok\n<<automation:disable>>\n", "Status ok\n\n"},
      {"a <<notify: T | b>> c", "a  c"},
      {"<<notify: T | never closed <<automation:disable>>", "<<notify: T | never closed "},
      {"x<<notify:A|1>>y <<notify: open", "xy <<notify: open"},
      {"<<notify: T | a >> b>>", " b>>"},
      {"echo x >> log <<notify: T | b>> done", "echo x >> log  done"},  // a ">>" before the marker
      // One pass for the disable marker: a joined marker stays.
      {"<<automation:<<automation:disable>>disable>>", "<<automation:disable>>"},
      // Notification markers are searched again from the start.
      {"<<noti<<notify:A|1>>fy:B|2>>", ""},
      {"plain", "plain"},
  };
  for (auto& c : cases) EXPECT_EQ(strip_sentinels(c.text), c.want) << c.text;
}

// Matching is exact, so another letter case or an inner space makes it plain text.
TEST(AutomationProtocol, DisableTest) {
  EXPECT_TRUE(wants_disable("done, so <<automation:disable>> now"));
  EXPECT_FALSE(wants_disable("<<Automation:disable>>"));
  EXPECT_FALSE(wants_disable("<< automation:disable>>"));
  EXPECT_FALSE(wants_disable("<<automation:disable >>"));
}
