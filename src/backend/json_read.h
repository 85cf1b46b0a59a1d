// Lenient reading of agent output for the parsers: missing or mistyped members
// read as absent, never as an error. Lines are parsed with simdjson, which keeps
// parsing far from being the slow part of a streamed turn; values that go into
// events are copied out as nlohmann JSON.
#pragma once
#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace backend::jr {

using ojson = nlohmann::ordered_json;
using Element = simdjson::dom::element;
using Object = simdjson::dom::object;

// Parses one line at a time; what it returns stays valid until the next parse.
class LineParser {
 public:
  // The line, trimmed of white space, as a JSON object; nullopt for a blank
  // line, text that is not JSON (invalid UTF-8, nesting deeper than 1024 levels
  // included) and JSON that is not an object.
  std::optional<Object> object(std::string_view line);

 private:
  simdjson::dom::parser parser_;
  std::vector<char> buf_;  // the line with the padding simdjson reads past its end
};

inline std::optional<Element> member(Object o, std::string_view key) {
  Element e;
  if (o.at_key(key).get(e)) return std::nullopt;
  return e;
}

inline std::optional<Object> as_object(Element e) {
  Object o;
  if (e.get(o)) return std::nullopt;
  return o;
}

inline std::optional<Object> object_member(Object o, std::string_view key) {
  auto m = member(o, key);
  return m ? as_object(*m) : std::nullopt;
}

inline std::optional<std::string_view> as_str(Element e) {
  std::string_view s;
  if (e.get(s)) return std::nullopt;
  return s;
}

// The member as a string view, or nullopt.
inline std::optional<std::string_view> str(Object o, std::string_view key) {
  auto m = member(o, key);
  return m ? as_str(*m) : std::nullopt;
}

inline std::string str_or(Object o, std::string_view key, std::string_view fallback = {}) {
  return std::string(str(o, key).value_or(fallback));
}

// Follows a JSON pointer ("/a/b").
inline std::optional<Element> at(Object o, std::string_view pointer) {
  Element e;
  if (o.at_pointer(pointer).get(e)) return std::nullopt;
  return e;
}

inline std::optional<std::string_view> str_at(Object o, std::string_view pointer) {
  auto m = at(o, pointer);
  return m ? as_str(*m) : std::nullopt;
}

inline bool is_true(Object o, std::string_view key) {
  auto m = member(o, key);
  bool b = false;
  return m && !m->get(b) && b;
}

inline bool equals(std::optional<std::string_view> s, std::string_view want) { return s && *s == want; }

// A copy of any JSON value, object members in document order.
ojson to_ojson(Element e);

// Calls fn on each line of captured output that is a JSON object (lines split at
// line feeds, trimmed, blank and non-object lines skipped) until fn returns a
// value, which is then returned.
template <class F>
auto first_object_line(std::string_view text, F fn) -> decltype(fn(std::declval<Object>())) {
  LineParser p;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (auto obj = p.object(line))
      if (auto r = fn(*obj)) return r;
  }
  return {};
}

}  // namespace backend::jr
