/*
 * Decides whether a call to a built-in command may run and whether a URL may be opened, both
 * against a PermissionSet parsed from JSON. granted() parses the embedded text once and shares the
 * result read-only, while check() and url_allowed() take the set as an argument and hold no state.
 * Both refuse by default: a call or URL passes only when an entry matches it.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <stdexcept>

#include "base/json_util.h"
#include "core/embedded.h"

namespace permissions {

size_t PermissionSet::command_count() const {
  size_t n = 0;
  for (auto& [g, cmds] : allow) n += cmds.size();
  return n;
}

// "windows" and "allow" are required: at() throws when either is missing, and the catch turns
// that, like a wrong type, into the error text. A partly filled set is never returned.
std::expected<PermissionSet, std::string> parse(std::string_view json_text) {
  auto v = json_util::parse(json_text);
  if (!v || !v->is_object()) return std::unexpected("not a JSON object");
  PermissionSet s;
  try {
    s.windows = v->at("windows").get<std::vector<std::string>>();
    // A missing "local" gives the stricter setting, true.
    s.local_only = v->value("local", true);
    for (auto& [group, cmds] : v->at("allow").items())
      for (auto& c : cmds) s.allow[group].insert(c.get<std::string>());
    // Scopes are optional. Without them both URL lists stay empty, so url_allowed() refuses every
    // address.
    if (auto sc = v->find("scopes"); sc != v->end()) {
      if (auto op = sc->find("opener"); op != sc->end()) {
        for (auto& e : op->value("allow", json::array())) s.url_allow.push_back(e.at("url").get<std::string>());
        for (auto& e : op->value("deny", json::array())) s.url_deny.push_back(e.at("url").get<std::string>());
      }
    }
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return s;
}

const PermissionSet& granted() {
  // The static is initialised once, even with concurrent first callers. If the initialiser throws,
  // the next call tries again.
  static const PermissionSet s = [] {
    auto r = parse(embedded::permissions_json());
    if (!r) throw std::logic_error("config/permissions.json: " + r.error());
    return *r;
  }();
  return s;
}

bool is_builtin(std::string_view name) { return name.starts_with("plugin:"); }

std::optional<BuiltinName> split_builtin(std::string_view name) {
  if (!is_builtin(name)) return std::nullopt;
  name.remove_prefix(7);
  // For "plugin:app|version" the 7-character prefix is gone, so bar is 3 and the parts are "app"
  // and "version". "app|" and "|version" fail the next test, "a|b|c" the one after.
  auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  if (name.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
  return BuiltinName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

std::string refusal_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

std::expected<void, std::string> check(const PermissionSet& set, std::string_view name, std::string_view window,
                                       bool local_origin) {
  auto refused = [&] { return std::unexpected(refusal_text(name)); };
  if (set.local_only && !local_origin) return refused();
  // Window labels match exactly; they are not patterns, and an empty list refuses every window.
  if (std::find(set.windows.begin(), set.windows.end(), window) == set.windows.end()) return refused();
  auto b = split_builtin(name);
  if (!b) return refused();
  auto g = set.allow.find(b->group);
  if (g == set.allow.end() || !g->second.count(b->command)) return refused();
  return {};
}

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative matcher with one backtrack point: "*" matches any run of characters.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // Retries with the last star taking one more character. With "a*c" on "abcc", the star first
      // takes nothing, then "b", then "bc", and the final "c" matches.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool url_allowed(const PermissionSet& set, std::string_view url) {
  // Deny patterns go first, so a URL matching both lists is refused.
  for (auto& d : set.url_deny)
    if (glob_match(d, url)) return false;
  for (auto& a : set.url_allow)
    if (glob_match(a, url)) return true;
  return false;
}

}  // namespace permissions
