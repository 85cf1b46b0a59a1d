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

#include "base/json.h"
#include "base/text.h"
#include "core/app.h"

namespace core {

using Result = std::expected<ojson, std::string>;
using Resolver = std::function<void(Result)>;

// Thrown by Args while extracting; the dispatcher turns it into the rejection
// text and the handler never runs further.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The argument keys a command reads, as it declares them where it is registered:
// "name" for a required key, "name?" for one that may be missing or null. The
// page's table of commands is checked against these (zz-dispatch --commands).
using ArgKeys = std::vector<std::string>;

// Typed access to a command's JSON arguments. A handler extracts every argument
// it takes before doing anything else, in its parameter order. Only declared
// keys can be read, each as declared (a required key with str(), an optional one
// with opt_str() ...); any other read is refused, so declarations stay true.
class Args {
 public:
  Args(std::string command, json obj, const ArgKeys& keys)
      : cmd_(std::move(command)), obj_(std::move(obj)), keys_(&keys) {}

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
  // The value, nullptr when missing or null; refuses a read the declaration
  // does not allow.
  const json* find(std::string_view key, bool optional) const;
  const json& need(std::string_view key) const;
  std::string cmd_;
  json obj_;
  const ArgKeys* keys_;
};

// How much of a given value an error text repeats, and how long any error text
// of a command may be (in characters); longer ones are cut with "…".
inline constexpr size_t kEchoChars = text::kEchoChars;
inline constexpr size_t kMaxErrorChars = 2000;

using Handler = std::function<Result(App&, const Args&)>;

struct Command {
  bool sync = false;
  ArgKeys keys;
  Handler run;
};

class CommandTable {
 public:
  void add(std::string name, ArgKeys keys, Handler fn) {
    table_[std::move(name)] = Command{false, std::move(keys), std::move(fn)};
  }
  void add_sync(std::string name, ArgKeys keys, Handler fn) {
    table_[std::move(name)] = Command{true, std::move(keys), std::move(fn)};
  }
  const Command* find(const std::string& name) const;
  std::vector<std::string> names() const;
  // {name: [keys]} of every command, for comparing with the page's table.
  ojson keys_json() const;

 private:
  std::map<std::string, Command> table_;
};

// The table of every built command, made once. The composition root defines it
// (src/app/command_table.cpp): the kernel routes commands without knowing them.
const CommandTable& command_table();

// Routes one invocation. Returns false (not handled) when the name is unknown;
// the caller then rejects with not_found_text(name). Otherwise `resolve` is
// called exactly once: before return for a sync command, from a task otherwise.
bool dispatch(App& app, const std::string& name, json args, Resolver resolve);
std::string not_found_text(const std::string& name);

}  // namespace core
