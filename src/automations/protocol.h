// The reply protocol of unattended automation runs: the text appended to every
// run's instructions, and reading the two markers an agent may copy into its
// final reply (switch this automation off; show a desktop notification).
// Markers count wherever they stand in the reply. Pure functions, never fail.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace automations {

// Appended to the instructions, with nothing between them.
extern const std::string_view AUTOMATION_PROTOCOL;

inline constexpr std::string_view kDisableMarker = "<<automation:disable>>";
inline constexpr std::string_view kNotifyOpen = "<<notify:";
inline constexpr std::string_view kNotifyClose = ">>";
inline constexpr std::string_view kDefaultNotifyTitle = "ZudoZudevu";

// True when the reply holds the disable marker anywhere.
bool wants_disable(std::string_view reply);

struct Notification {
  std::string title;
  std::string body;
  bool operator==(const Notification&) const = default;
};

// The notifications the reply asks for, in order, read once from left to right.
// "<<notify: Title | Body>>": the first "|" divides, both parts trimmed; no "|"
// or an empty title gives the default title; an empty body drops the request.
std::vector<Notification> parse_notify(std::string_view reply);

// The text without markers: every disable marker removed in one pass, then
// complete notification markers removed one at a time, each search starting
// again from the beginning. Nothing else changes; the result is not trimmed.
std::string strip_sentinels(std::string_view text);

}  // namespace automations
