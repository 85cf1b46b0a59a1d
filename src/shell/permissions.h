// Which of the shell's built-in commands ("plugin:group|command") the page may
// call, and which addresses the opener may open. Fixed at build time from
// config/permissions.json; the application's own commands are not governed here.
#pragma once
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace permissions {

struct PermissionSet {
  std::vector<std::string> windows;                    // window labels the grants hold for
  bool local_only = true;                              // only the page served from the asset table
  std::map<std::string, std::set<std::string>> allow;  // group -> commands
  std::vector<std::string> url_allow;                  // opener scope, glob patterns ("*" matches anything)
  std::vector<std::string> url_deny;

  size_t command_count() const;
};

std::expected<PermissionSet, std::string> parse(std::string_view json_text);
// The compiled-in set; a malformed one throws std::logic_error on first use.
const PermissionSet& granted();

// "plugin:app|version" -> {"app", "version"}; nullopt for any other form.
struct BuiltinName {
  std::string group;
  std::string command;
};
std::optional<BuiltinName> split_builtin(std::string_view name);
bool is_builtin(std::string_view name);

// Nothing when the call may run; else "Command {name} not allowed by ACL".
std::expected<void, std::string> check(const PermissionSet& set, std::string_view name, std::string_view window,
                                       bool local_origin);
std::string refusal_text(std::string_view name);

// A URL passes when it matches an allow pattern and no deny pattern.
bool url_allowed(const PermissionSet& set, std::string_view url);
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace permissions
