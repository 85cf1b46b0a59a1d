#include "core/dispatcher.h"

#include "base/json_util.h"
#include "base/tasks.h"
#include "base/text.h"

namespace core {

std::string invalid_type(const json& v, std::string_view expected) {
  std::string what;
  switch (v.type()) {
    case json::value_t::null:
      what = "null";
      break;
    case json::value_t::boolean:
      what = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      what = "integer `" + v.dump() + "`";
      break;
    case json::value_t::number_float:
      what = "floating point `" + v.dump() + "`";
      break;
    case json::value_t::string:
      what = "string " + json_util::compact(json(text::shorten(v.get_ref<const std::string&>(), kEchoChars)));
      break;
    case json::value_t::array:
      what = "sequence";
      break;
    case json::value_t::object:
      what = "map";
      break;
    default:
      what = "value";
      break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

void Args::fail(std::string_view key, std::string_view cause) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + cmd_ + "`: " + std::string(cause));
}

const json* Args::find(std::string_view key, bool optional) const {
  bool declared = false, declared_optional = false;
  for (const std::string& k : *keys_) {
    bool opt = k.ends_with('?');
    if (std::string_view(k).substr(0, k.size() - (opt ? 1 : 0)) == key) declared = true, declared_optional = opt;
  }
  // A fault of the handler, not of the caller: the declaration is what the
  // page's table is checked against, so a read it does not list must not work.
  if (!declared) fail(key, "the command does not declare this argument");
  if (optional != declared_optional)
    fail(key, optional ? "read as optional, declared as required" : "read as required, declared as optional");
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

std::string Args::str(std::string_view key) const {
  const json& v = need(key);
  if (!v.is_string()) fail(key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

bool Args::flag(std::string_view key) const {
  const json& v = need(key);
  if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

int64_t Args::checked_integer(std::string_view key, const json& v) const {
  if (!v.is_number_integer()) fail(key, invalid_type(v, "an integer"));
  // Above 2^63 - 1 it would wrap to a negative number.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    fail(key, "invalid value: integer `" + v.dump() + "`, expected i64");
  return v.get<int64_t>();
}

int64_t Args::integer(std::string_view key) const { return checked_integer(key, need(key)); }

std::vector<std::string> Args::strings(std::string_view key) const {
  const json& v = need(key);
  if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (auto& e : v) {
    if (!e.is_string()) fail(key, invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

const json& Args::value(std::string_view key) const { return need(key); }

std::optional<std::string> Args::opt_str(std::string_view key) const {
  const json* v = find(key, true);
  if (!v) return std::nullopt;
  if (!v->is_string()) fail(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}
std::optional<bool> Args::opt_flag(std::string_view key) const {
  const json* v = find(key, true);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) fail(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}
std::optional<int64_t> Args::opt_integer(std::string_view key) const {
  const json* v = find(key, true);
  if (!v) return std::nullopt;
  return checked_integer(key, *v);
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
  if (!c) return false;
  if (c->sync) {
    resolve(invoke(app, *c, name, args));
    return true;
  }
  tasks::spawn(
      [&app, c, name, args = std::move(args), resolve = std::move(resolve)] { resolve(invoke(app, *c, name, args)); });
  return true;
}

}  // namespace core
