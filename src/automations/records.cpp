#include "automations/records.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/json_util.h"
#include "base/timeutil.h"
#include "core/storage.h"

namespace automations {

namespace {

constexpr const char* kDefsFile = "automations.json";

// A parsed JSON value that keeps every key of an object, repeated ones included,
// in their order: the reader must tell a repeated known key (an error) from a
// repeated unknown one (ignored), which a map cannot.
struct Node {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object } kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

// Builds Nodes from nlohmann's SAX events (strict: one value, then only white space).
class Builder {
 public:
  using number_integer_t = ojson::number_integer_t;
  using number_unsigned_t = ojson::number_unsigned_t;
  using number_float_t = ojson::number_float_t;
  using string_t = ojson::string_t;
  using binary_t = ojson::binary_t;

  Node root;
  std::string error;

  bool null() { return put(Node{}); }
  bool boolean(bool v) {
    Node n;
    n.kind = Node::Kind::Bool;
    n.b = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) {
    Node n;
    n.kind = Node::Kind::Int;
    n.i = v;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) {
    Node n;
    n.kind = Node::Kind::Uint;
    n.u = v;
    return put(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) {
    Node n;
    n.kind = Node::Kind::Float;
    n.f = v;
    return put(std::move(n));
  }
  bool string(string_t& v) {
    Node n;
    n.kind = Node::Kind::String;
    n.s = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) { return put(Node{}); }
  bool start_object(std::size_t) {
    Node n;
    n.kind = Node::Kind::Object;
    return open(std::move(n));
  }
  bool key(string_t& k) {
    stack_.back()->members.emplace_back(std::move(k), Node{});
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Node n;
    n.kind = Node::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  Node* slot(Node&& n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    Node* parent = stack_.back();
    if (parent->kind == Node::Kind::Array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.back().second = std::move(n);
    return &parent->members.back().second;
  }
  bool put(Node&& n) {
    slot(std::move(n));
    return true;
  }
  bool open(Node&& n) {
    // Deeper nesting is refused: no record needs it, and the tree is freed recursively.
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(slot(std::move(n)));
    return true;
  }
  static constexpr size_t kMaxDepth = 128;
  std::vector<Node*> stack_;
};

std::expected<Node, std::string> parse_text(std::string_view text) {
  Builder b;
  bool ok = false;
  try {
    ok = ojson::sax_parse(text.begin(), text.end(), &b, ojson::input_format_t::json, true);
  } catch (const ojson::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
  return std::move(b.root);
}

Node from_json_value(const json& v) {
  Node n;
  switch (v.type()) {
    case json::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.b = v.get<bool>();
      break;
    case json::value_t::number_integer:
      n.kind = Node::Kind::Int;
      n.i = v.get<int64_t>();
      break;
    case json::value_t::number_unsigned:
      n.kind = Node::Kind::Uint;
      n.u = v.get<uint64_t>();
      break;
    case json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.f = v.get<double>();
      break;
    case json::value_t::string:
      n.kind = Node::Kind::String;
      n.s = v.get<std::string>();
      break;
    case json::value_t::array:
      n.kind = Node::Kind::Array;
      for (auto& e : v) n.items.push_back(from_json_value(e));
      break;
    case json::value_t::object:
      n.kind = Node::Kind::Object;
      for (auto it = v.begin(); it != v.end(); ++it) n.members.emplace_back(it.key(), from_json_value(it.value()));
      break;
    default:
      break;
  }
  return n;
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return std::string("boolean `") + (n.b ? "true" : "false") + "`";
    case Node::Kind::Int:
      return "integer `" + std::to_string(n.i) + "`";
    case Node::Kind::Uint:
      return "integer `" + std::to_string(n.u) + "`";
    case Node::Kind::Float:
      return "floating point `" + ojson(n.f).dump() + "`";
    case Node::Kind::String:
      return "string " + json_util::compact(ojson(n.s));
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Node& n, std::string_view expected) {
  return "invalid type: " + describe(n) + ", expected " + std::string(expected);
}

using Fail = std::unexpected<std::string>;

// One field of a record: its key, whether it must be present, and how a value is
// read into the record.
template <class R>
struct Field {
  const char* key;
  bool required;
  std::expected<void, std::string> (*read)(const Node&, R&);
};

std::expected<std::string, std::string> read_string(const Node& n) {
  if (n.kind != Node::Kind::String) return Fail(invalid_type(n, "a string"));
  return n.s;
}

std::expected<std::optional<std::string>, std::string> read_opt_string(const Node& n) {
  if (n.kind == Node::Kind::Null) return std::optional<std::string>();
  auto s = read_string(n);
  if (!s) return Fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

// Reads a record from an object (by key) or, when `positional`, from an array of
// its values in field order. Fields missing at the end of an array take their
// defaults like missing keys.
template <class R, size_t N>
std::expected<R, std::string> read_record(const Node& n, const Field<R> (&fields)[N], const char* type_name,
                                          bool positional) {
  R r{};
  bool seen[N] = {};
  if (n.kind == Node::Kind::Object) {
    for (auto& [k, v] : n.members) {
      for (size_t f = 0; f < N; ++f) {
        if (k != fields[f].key) continue;
        if (seen[f]) return Fail("duplicate field `" + k + "`");
        seen[f] = true;
        if (auto ok = fields[f].read(v, r); !ok) return Fail(ok.error());
        break;
      }
    }
    for (size_t f = 0; f < N; ++f)
      if (fields[f].required && !seen[f]) return Fail(std::string("missing field `") + fields[f].key + "`");
    return r;
  }
  std::string expected = std::string("struct ") + type_name;
  if (n.kind != Node::Kind::Array || !positional) return Fail(invalid_type(n, expected));
  if (n.items.size() > N)
    return Fail("invalid length " + std::to_string(n.items.size()) + ", expected " + expected + " with " +
                std::to_string(N) + " elements");
  for (size_t f = 0; f < N; ++f) {
    if (f < n.items.size()) {
      if (auto ok = fields[f].read(n.items[f], r); !ok) return Fail(ok.error());
    } else if (fields[f].required) {
      return Fail("invalid length " + std::to_string(n.items.size()) + ", expected " + expected + " with " +
                  std::to_string(N) + " elements");
    }
  }
  return r;
}

#define STRING_FIELD(R, member)                                 \
  [](const Node& n, R& r) -> std::expected<void, std::string> { \
    auto s = read_string(n);                                    \
    if (!s) return Fail(s.error());                             \
    r.member = std::move(*s);                                   \
    return {};                                                  \
  }
#define OPT_STRING_FIELD(R, member)                             \
  [](const Node& n, R& r) -> std::expected<void, std::string> { \
    auto s = read_opt_string(n);                                \
    if (!s) return Fail(s.error());                             \
    r.member = std::move(*s);                                   \
    return {};                                                  \
  }

const Field<AutomationDef> kDefFields[] = {
    {"id", false, STRING_FIELD(AutomationDef, id)},
    {"name", true, STRING_FIELD(AutomationDef, name)},
    {"body", true, STRING_FIELD(AutomationDef, body)},
    {"cron", true, STRING_FIELD(AutomationDef, cron)},
    {"backend", true, STRING_FIELD(AutomationDef, backend)},
    {"enabled", false,
     [](const Node& n, AutomationDef& r) -> std::expected<void, std::string> {
       if (n.kind != Node::Kind::Bool) return Fail(invalid_type(n, "a boolean"));
       r.enabled = n.b;
       return {};
     }},
    {"createdAt", false, STRING_FIELD(AutomationDef, created_at)},
};

const Field<AutomationRunRecord> kRecordFields[] = {
    {"at", true, STRING_FIELD(AutomationRunRecord, at)},
    {"status", true, STRING_FIELD(AutomationRunRecord, status)},
    {"output", false, OPT_STRING_FIELD(AutomationRunRecord, output)},
};

std::expected<std::vector<AutomationRunRecord>, std::string> read_recent_runs(const Node& n) {
  if (n.kind != Node::Kind::Array) return Fail(invalid_type(n, "a sequence"));
  std::vector<AutomationRunRecord> out;
  out.reserve(n.items.size());
  for (auto& item : n.items) {
    auto r = read_record(item, kRecordFields, "AutomationRunRecord", true);
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

const Field<AutomationRun> kRunFields[] = {
    {"sessionId", false, OPT_STRING_FIELD(AutomationRun, session_id)},
    {"lastRun", false, OPT_STRING_FIELD(AutomationRun, last_run)},
    {"lastStatus", false, OPT_STRING_FIELD(AutomationRun, last_status)},
    {"lastOutput", false, OPT_STRING_FIELD(AutomationRun, last_output)},
    {"recentRuns", false,
     [](const Node& n, AutomationRun& r) -> std::expected<void, std::string> {
       auto runs = read_recent_runs(n);
       if (!runs) return Fail(runs.error());
       r.recent_runs = std::move(*runs);
       return {};
     }},
};

#undef STRING_FIELD
#undef OPT_STRING_FIELD

ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

void put_def(ojson& o, const AutomationDef& d) {
  o["id"] = d.id;
  o["name"] = d.name;
  o["body"] = d.body;
  o["cron"] = d.cron;
  o["backend"] = d.backend;
  o["enabled"] = d.enabled;
  o["createdAt"] = d.created_at;
}

void put_run(ojson& o, const AutomationRun& r) {
  o["sessionId"] = opt(r.session_id);
  o["lastRun"] = opt(r.last_run);
  o["lastStatus"] = opt(r.last_status);
  o["lastOutput"] = opt(r.last_output);
  ojson runs = ojson::array();
  for (auto& rec : r.recent_runs) runs.push_back(to_json(rec));
  o["recentRuns"] = std::move(runs);
}

}  // namespace

ojson to_json(const AutomationDef& d) {
  ojson o = ojson::object();
  put_def(o, d);
  return o;
}

ojson to_json(const AutomationRunRecord& r) {
  ojson o = ojson::object();
  o["at"] = r.at;
  o["status"] = r.status;
  o["output"] = opt(r.output);
  return o;
}

ojson to_json(const AutomationRun& r) {
  ojson o = ojson::object();
  put_run(o, r);
  return o;
}

ojson to_json(const Automation& a) {
  ojson o = ojson::object();
  put_def(o, a.def);
  put_run(o, a.run);
  return o;
}

std::expected<std::vector<AutomationDef>, std::string> parse_defs(std::string_view text) {
  auto root = parse_text(text);
  if (!root) return Fail(root.error());
  if (root->kind != Node::Kind::Array) return Fail(invalid_type(*root, "a sequence"));
  std::vector<AutomationDef> defs;
  defs.reserve(root->items.size());
  for (auto& item : root->items) {
    auto d = read_record(item, kDefFields, "AutomationDef", true);
    if (!d) return Fail(d.error());
    defs.push_back(std::move(*d));
  }
  return defs;
}

std::expected<AutomationRun, std::string> parse_run(std::string_view text) {
  auto root = parse_text(text);
  if (!root) return Fail(root.error());
  return read_record(*root, kRunFields, "AutomationRun", true);
}

std::expected<Automation, std::string> automation_from_json(const json& v) {
  Node n = from_json_value(v);
  if (n.kind != Node::Kind::Object) return Fail(invalid_type(n, "struct Automation"));
  auto def = read_record(n, kDefFields, "AutomationDef", false);
  if (!def) return Fail(def.error());
  auto run = read_record(n, kRunFields, "AutomationRun", false);
  if (!run) return Fail(run.error());
  return Automation{std::move(*def), std::move(*run)};
}

std::string run_file(std::string_view id) {
  std::string name;
  name.reserve(id.size());
  for (size_t i = 0; i < id.size();) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      name.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One "_" per character: skip the continuation bytes of a multi-byte one.
    name.push_back('_');
    ++i;
    if (c >= 0xC0)
      while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
  }
  return "automation-runs/" + name + ".json";
}

std::expected<std::vector<AutomationDef>, std::string> load_defs() {
  auto text = storage::read_text(kDefsFile);
  if (!text) return Fail(text.error());
  if (!*text || storage::is_blank(**text)) return std::vector<AutomationDef>{};
  auto defs = parse_defs(**text);
  if (!defs) return Fail(std::string(kDefsFile) + " malformed: " + defs.error());
  return defs;
}

std::expected<void, std::string> save_defs(const std::vector<AutomationDef>& defs) {
  ojson arr = ojson::array();
  for (auto& d : defs) arr.push_back(to_json(d));
  return storage::save_value(kDefsFile, arr);
}

AutomationRun load_run(std::string_view id) {
  auto text = storage::read_text(run_file(id));
  if (!text || !*text || storage::is_blank(**text)) return AutomationRun{};
  auto run = parse_run(**text);
  return run ? std::move(*run) : AutomationRun{};
}

std::expected<void, std::string> save_run(std::string_view id, const AutomationRun& run) {
  return storage::save_value(run_file(id), to_json(run));
}

std::expected<std::vector<Automation>, std::string> load_automations() {
  auto defs = load_defs();
  if (!defs) return Fail(defs.error());
  std::vector<Automation> out;
  out.reserve(defs->size());
  for (auto& d : *defs) {
    AutomationRun run = load_run(d.id);
    out.push_back(Automation{std::move(d), std::move(run)});
  }
  return out;
}

std::mutex& defs_write_lock() {
  static std::mutex m;
  return m;
}

std::string time_text(std::chrono::system_clock::time_point t) { return timeutil::rfc3339(t); }

std::string now_text() { return time_text(std::chrono::system_clock::now()); }

}  // namespace automations
