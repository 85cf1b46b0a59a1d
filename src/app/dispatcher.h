// The command dispatcher: the page's only way into native code. A fixed table maps
// each command name to its handler; most run as tasks, a few synchronously on the
// calling (main) thread.
#pragma once
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"

namespace app {

using Result = std::expected<ojson, std::string>;
using Resolver = std::function<void(Result)>;

// Thrown by Args while extracting; the dispatcher turns it into the rejection
// text and the handler never runs further.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Typed access to a command's JSON arguments. A handler extracts every argument
// it takes before doing anything else, in its parameter order.
class Args {
 public:
  Args(std::string command, json obj) : cmd_(std::move(command)), obj_(std::move(obj)) {}

  std::string str(std::string_view key) const;
  bool flag(std::string_view key) const;
  int64_t integer(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;
  const json& value(std::string_view key) const;  // any JSON value, required

  std::optional<std::string> opt_str(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::optional<int64_t> opt_integer(std::string_view key) const;
  std::optional<json> opt_value(std::string_view key) const;

  // Rejects the call for `key` with the given cause.
  [[noreturn]] void fail(std::string_view key, std::string_view cause) const;
  const std::string& command() const { return cmd_; }
  const json& raw() const { return obj_; }

 private:
  const json* find(std::string_view key) const;  // nullptr when missing or null
  const json& need(std::string_view key) const;
  std::string cmd_;
  json obj_;
};

// How much of a given value an error text repeats, and how long any error text
// of a command may be (in characters); longer ones are cut with "…".
inline constexpr size_t kEchoChars = 100;
inline constexpr size_t kMaxErrorChars = 2000;

// "invalid type: integer `5`, expected a string" (a string shown cut to kEchoChars)
std::string invalid_type(const json& v, std::string_view expected);

using Handler = std::function<Result(App&, const Args&)>;

struct Command {
  bool sync = false;
  Handler run;
};

class CommandTable {
 public:
  void add(std::string name, Handler fn) { table_[std::move(name)] = Command{false, std::move(fn)}; }
  void add_sync(std::string name, Handler fn) { table_[std::move(name)] = Command{true, std::move(fn)}; }
  const Command* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command> table_;
};

// The table of every built command, made once.
const CommandTable& command_table();

// Routes one invocation. Returns false (not handled) when the name is unknown;
// the caller then rejects with not_found_text(name). Otherwise `resolve` is
// called exactly once: before return for a sync command, from a task otherwise.
bool dispatch(App& app, const std::string& name, json args, Resolver resolve);
std::string not_found_text(const std::string& name);

}  // namespace app
