/*
 * Parses JSON text under a nesting limit, prints it, and looks up members without throwing on a
 * missing or mistyped one. Both parsers watch nlohmann's parse events through a callback: the
 * record parser also tracks repeated keys, and the strict form turns the first of them into an
 * error. The look-up functions return pointers into the value they are given, so that value must
 * outlive them unchanged.
 */
#include "base/json_util.h"

#include <unordered_set>

namespace json_util {

std::string too_deep_text() { return "nested deeper than " + std::to_string(kMaxNesting) + " levels"; }

std::expected<Document, std::string> parse_document(std::string_view text) {
  Document doc;
  // The keys seen so far in each object being parsed, innermost last.
  std::vector<std::unordered_set<std::string>> seen;
  // Runs parallel to seen: both are pushed at an object's start and popped at its end, so their
  // last entries belong to the same object.
  std::vector<std::vector<std::string>> repeated;
  bool deep = false;
  auto cb = [&](int depth, ojson::parse_event_t ev, ojson& parsed) {
    switch (ev) {
      case ojson::parse_event_t::array_start:
        // The outermost container has depth 0, so 256 levels pass and the 257th is refused.
        // Returning false merely drops that part and parsing goes on, which is why the flag is
        // needed.
        if (depth >= kMaxNesting) return !(deep = true);
        break;
      case ojson::parse_event_t::object_start:
        if (depth >= kMaxNesting) return !(deep = true);
        seen.emplace_back();
        repeated.emplace_back();
        break;
      case ojson::parse_event_t::key: {
        if (seen.empty()) break;
        const auto& k = parsed.get_ref<const std::string&>();
        // A failed insert means a repeat: {"a":1,"b":2,"a":3} records "a" once, and a third "a"
        // would record it again.
        if (!seen.back().insert(k).second) {
          if (doc.first_repeat.empty()) doc.first_repeat = k;
          repeated.back().push_back(k);
        }
        break;
      }
      case ojson::parse_event_t::object_end:
        // The object is complete and its map stays at this address. An entry
        // left there by an object that a repeated key dropped is replaced.
        if (!repeated.empty()) {
          const void* map = &parsed.get_ref<const ojson::object_t&>();
          if (repeated.back().empty()) doc.repeats.erase(map);
          else doc.repeats[map] = std::move(repeated.back());
        }
        if (!seen.empty()) {
          seen.pop_back();
          repeated.pop_back();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    doc.value = ojson::parse(text.begin(), text.end(), cb);
  } catch (const ojson::exception& e) {
    // The parser's text ends with the bytes it read last: a record's error
    // names the place of a fault, never the file's content (a token).
    std::string what = e.what();
    if (auto cut = what.find("; last read: "); cut != std::string::npos) what.resize(cut);
    return std::unexpected(std::move(what));
  }
  // Reached only when the syntax is sound, so a syntax error takes precedence over the nesting
  // error.
  if (deep) return std::unexpected(too_deep_text());
  return doc;
}

std::expected<ojson, std::string> parse_strict(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->first_repeat.empty()) return std::unexpected("duplicate field `" + doc->first_repeat + "`");
  return std::move(doc->value);
}

// With exceptions off, a syntax error shows as a discarded value. *too_deep is written only when a
// value is returned; on nullopt it keeps what the caller put there.
std::optional<json> parse(std::string_view text, bool* too_deep) {
  bool deep = false;
  auto cb = [&deep](int depth, json::parse_event_t ev, json&) {
    if ((ev == json::parse_event_t::object_start || ev == json::parse_event_t::array_start) && depth >= kMaxNesting)
      return !(deep = true);
    return true;
  };
  json v = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (v.is_discarded() || (deep && !too_deep)) return std::nullopt;
  if (too_deep) *too_deep = deep;
  return v;
}

// Unlike compact, this throws on invalid UTF-8, which is dump's default.
std::string pretty(const ojson& v) { return v.dump(2); }

std::string compact(const ojson& v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Nothing is converted: for {"id":5}, asking for "id" gives the fallback, not "5".
std::string str(const json& obj, std::string_view key, std::string fallback) {
  auto* m = member(obj, key);
  return m && m->is_string() ? m->get<std::string>() : fallback;
}

bool boolean(const json& obj, std::string_view key, bool fallback) {
  auto* m = member(obj, key);
  return m && m->is_boolean() ? m->get<bool>() : fallback;
}

// Walks one token per step. "/a~1b/0" looks up the key "a/b" and then element 0; an empty pointer
// is the whole value, and "/" is the member with the empty key.
const json* at_pointer(const json& v, std::string_view pointer) {
  const json* cur = &v;
  if (pointer.empty()) return cur;
  if (pointer[0] != '/') return nullptr;
  size_t i = 1;
  while (true) {
    size_t slash = pointer.find('/', i);
    std::string tok(pointer.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
    // Unescape ~1 and ~0.
    std::string t;
    // A single pass from left to right keeps an unescaped character from being read again: "~01"
    // becomes "~1", not "/".
    for (size_t k = 0; k < tok.size(); ++k) {
      if (tok[k] == '~' && k + 1 < tok.size() && (tok[k + 1] == '0' || tok[k + 1] == '1')) {
        t.push_back(tok[k + 1] == '0' ? '~' : '/');
        ++k;
      } else {
        t.push_back(tok[k]);
      }
    }
    if (cur->is_object()) {
      auto it = cur->find(t);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      // Array steps must be plain digits, so "-1" finds nothing.
      if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      size_t idx = std::stoul(t);
      if (idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return cur;
    i = slash + 1;
  }
}

}  // namespace json_util
