/*
 * Routes a named command to its handler and checks every argument read against the keys the
 * command declared. dispatch() looks the name up and calls invoke() either at once or in a task;
 * invoke() builds the Args, runs the handler and turns exceptions into error results. Inside a
 * handler, the typed readers go through find() or need() and then read_as(), and a bad argument
 * leaves by ArgError, so handlers need no error path of their own for it.
 */
#include "core/dispatcher.h"

#include "base/json_util.h"
#include "base/record.h"
#include "base/tasks.h"
#include "base/text.h"

namespace core {

void Args::fail(std::string_view key, std::string_view cause) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: " + std::string(cause));
}

const json* Args::find(std::string_view key, bool optional) const {
  bool declared = false, declared_optional = false;
  for (const std::string& k : *keys_) {
    bool opt = k.ends_with('?');
    // The trailing "?" is cut off before comparing: a declared "limit?" matches the key "limit"
    // and marks it optional, while "limit" matches the same key as required.
    if (std::string_view(k).substr(0, k.size() - (opt ? 1 : 0)) == key) declared = true, declared_optional = opt;
  }
  // A fault of the handler, not of the caller: the declaration is what the
  // page's table is checked against, so a read it does not list must not work.
  if (!declared) fail(key, "the command does not declare this argument");
  if (optional != declared_optional)
    fail(key, optional ? "read as optional, declared as required" : "read as required, declared as optional");
  // Arguments that are not an object behave like an empty one: optional reads give nothing and
  // required reads fail as missing.
  if (!obj_.is_object()) return nullptr;
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

const json& Args::need(std::string_view key) const {
  const json* v = find(key, false);
  if (!v) fail(key, "command " + cmd_ + " missing required key " + std::string(key));
  return *v;
}

namespace {

// Each argument reads through the record kit's reader of its type.
template <class T>
T read_as(const Args& a, std::string_view key, const json& v) {
  // The reader's own error text becomes the cause in the rejection, next to the key and the
  // command name.
  auto x = record::Codec<T>{}.read(ojson(v), nullptr);
  if (!x) a.fail(key, x.error());
  return std::move(*x);
}

}  // namespace

std::string Args::str(std::string_view key) const { return read_as<std::string>(*this, key, need(key)); }
bool Args::flag(std::string_view key) const { return read_as<bool>(*this, key, need(key)); }
int64_t Args::integer(std::string_view key) const { return read_as<int64_t>(*this, key, need(key)); }
std::vector<std::string> Args::strings(std::string_view key) const {
  return read_as<std::vector<std::string>>(*this, key, need(key));
}
const json& Args::value(std::string_view key) const { return need(key); }

// Only a missing or null value gives nullopt; one of the wrong type still rejects the call.
std::optional<std::string> Args::opt_str(std::string_view key) const {
  const json* v = find(key, true);
  return v ? std::optional(read_as<std::string>(*this, key, *v)) : std::nullopt;
}
std::optional<bool> Args::opt_flag(std::string_view key) const {
  const json* v = find(key, true);
  return v ? std::optional(read_as<bool>(*this, key, *v)) : std::nullopt;
}
std::optional<int64_t> Args::opt_integer(std::string_view key) const {
  const json* v = find(key, true);
  return v ? std::optional(read_as<int64_t>(*this, key, *v)) : std::nullopt;
}
std::optional<json> Args::opt_value(std::string_view key) const {
  const json* v = find(key, true);
  if (!v) return std::nullopt;
  return *v;
}

const Command* CommandTable::find(const std::string& name) const {
  auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The table is a std::map, so the names come out sorted.
  for (auto& [k, v] : table_) out.push_back(k);
  return out;
}

ojson CommandTable::keys_json() const {
  ojson out = ojson::object();
  for (auto& [name, c] : table_) out[name] = c.keys;
  return out;
}

std::string not_found_text(const std::string& name) {
  return "Command " + text::shorten(name, kEchoChars) + " not found";
}

namespace {
Result invoke(App& app, const Command& c, const std::string& name, const json& args) {
  Result r;
  try {
    Args a(name, args, c.keys);
    r = c.run(app, a);
  } catch (const ArgError& e) {
    // ArgError derives from std::exception, so this catch has to come first; otherwise its text
    // would also get the "failed:" prefix.
    r = std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    // A handler that throws on what it was given fails its call; it never
    // ends the application (a task's exception would).
    r = std::unexpected("command `" + text::shorten(name, kEchoChars) + "` failed: " + e.what());
  }
  // Many texts name what they were given; a pasted log must not come back whole.
  if (!r && r.error().size() > kMaxErrorChars) r = std::unexpected(text::shorten(r.error(), kMaxErrorChars));
  return r;
}
}  // namespace

bool dispatch(App& app, const std::string& name, json args, Resolver resolve) {
  const Command* c = command_table().find(name);
  // An unknown name returns before `resolve` is touched, which leaves the answer to the caller.
  if (!c) return false;
  if (c->sync) {
    resolve(invoke(app, *c, name, args));
    return true;
  }
  // The task can run after this call has returned, so it owns its name, arguments and resolver.
  // `c` points into the table that is made once and handed out const, and `app` is held by
  // reference, so the App must outlive the task.
  tasks::spawn(
      [&app, c, name, args = std::move(args), resolve = std::move(resolve)] { resolve(invoke(app, *c, name, args)); });
  return true;
}

}  // namespace core
