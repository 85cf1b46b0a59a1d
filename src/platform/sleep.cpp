/*
 * Reads and changes the keep-awake switch and starts the sleep assertion, all by running the
 * system's own command-line tools. Reading treats a failure as "off", while changing returns an
 * error text. Nothing is cached, so each read starts a program, and a change is not read back to
 * confirm it.
 */
#include "platform/sleep.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "base/text.h"

namespace platform {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  std::istringstream in(text);
  while (std::getline(in, cur)) {
    if (!cur.empty() && cur.back() == '\r') cur.pop_back();
    lines.push_back(cur);
  }
  return lines;
}

std::string last_word(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::string w, last;
  while (in >> w) last = w;
  return last;
}

// The shared tail of both admin runs: status 0 is success, anything else the
// trimmed standard error.
std::expected<void, std::string> admin_outcome(const proc::Output& out) {
  if (out.status.success()) return {};
  std::string err(text::trim(text::utf8_lossy(out.err)));
  if (err.empty()) return std::unexpected(std::string("command failed"));
  return std::unexpected(err);
}

bool read_linux_targets_masked() {
  proc::Options o;
  o.argv = {"systemctl", "is-enabled"};
  for (auto t : kSleepTargets) o.argv.emplace_back(t);
  // The exit status is left unused, since systemctl reports masked units with a non-zero one; only
  // the printed words count.
  auto out = proc::run(o);
  if (!out) return false;
  auto lines = split_lines(text::utf8_lossy(out->out));
  size_t masked = 0;
  for (auto& l : lines) {
    std::string w(text::trim(l));
    if (w.empty()) continue;
    // One other state settles it: three "masked" lines and one "static" read as off.
    if (w != "masked") return false;
    ++masked;
  }
  // Masking every sleep target is what turning the switch on does; a partial
  // state shows as off so that turning it on completes it.
  return masked == std::size(kSleepTargets);
}

// pkexec exits with 126 when the user dismissed its authentication dialog.
constexpr int kPkexecDismissed = 126;

// All targets go into one command, so the user authenticates once.
std::expected<void, std::string> apply_linux(bool enabled) {
  proc::Options o;
  o.argv = {"pkexec", "systemctl", enabled ? "mask" : "unmask"};
  for (auto t : kSleepTargets) o.argv.emplace_back(t);
  auto out = proc::run(o);
  if (!out) return std::unexpected("pkexec failed: " + out.error());
  // Must come before admin_outcome, which would return the bare error text without the "cancel"
  // that callers are promised.
  if (out->status.code == kPkexecDismissed) {
    std::string err(text::trim(text::utf8_lossy(out->err)));
    return std::unexpected(err.empty() ? std::string("authentication canceled") : "authentication canceled: " + err);
  }
  return admin_outcome(*out);
}

}  // namespace

bool parse_pmset_sleep_disabled(std::string_view output) {
  for (auto& line : split_lines(text::utf8_lossy(output))) {
    if (lower(line).find("sleepdisabled") == std::string::npos) continue;
    // "SleepDisabled 1" gives true. The first matching line ends the search even when its value is
    // something else.
    return last_word(line) == "1";
  }
  return false;
}

bool read_sleep_disabled(Os os) {
  if (os == Os::Linux) return read_linux_targets_masked();
  proc::Options o;
  o.argv = {"pmset", "-g"};
  auto out = proc::run(o);
  if (!out) return false;
  return parse_pmset_sleep_disabled(out->out);
}

// Done in one pass, so a backslash added before a quote is not doubled: say "a\b" becomes say
// \"a\\b\".
std::string applescript_escape(std::string_view command) {
  std::string out;
  out.reserve(command.size() + 8);
  for (char c : command) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

// Only the AppleScript layer is escaped here. The shell still interprets the command, so quoting
// within it is the caller's job.
std::expected<void, std::string> run_admin(const std::string& command) {
  std::string script = "do shell script \"" + applescript_escape(command) + "\" with administrator privileges";
  proc::Options o;
  o.argv = {"osascript", "-e", script};
  auto out = proc::run(o);
  if (!out) return std::unexpected("osascript failed: " + out.error());
  return admin_outcome(*out);
}

std::expected<void, std::string> apply_sleep_disabled(Os os, bool enabled) {
  if (os == Os::Linux) return apply_linux(enabled);
  return run_admin(std::string("pmset -c disablesleep ") + (enabled ? "1" : "0"));
}

std::expected<proc::Child, std::string> start_sleep_assertion(Os os) {
  proc::Options o;
  // With all three streams on the null device, the child cannot take our input or stall on a pipe
  // that nobody drains.
  o.in = proc::Stdio::Null;
  o.out = proc::Stdio::Null;
  o.err = proc::Stdio::Null;
  if (os == Os::Mac) {
    o.argv = {"caffeinate", "-i", "-s", "-w", std::to_string(::getpid())};
  } else {
    // The inhibitor lock lasts as long as the wrapped command runs, so an endless sleep holds it
    // until the child is killed.
    o.argv = {"systemd-inhibit", "--what=idle:sleep", "--who=ZudoZudevu", "--why=Agents are working", "--mode=block",
              "sleep",           "infinity"};
    o.die_with_parent = true;
  }
  return proc::spawn(o);
}

}  // namespace platform
