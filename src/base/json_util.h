// Helpers over the JSON types: strict and lenient parsing, the stored and the
// compact text forms, and lenient member access for outside data.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace json_util {

// How deep arrays and objects may nest in text we parse. Copying and printing
// a value recurse, so anything deeper is refused while parsing, which does not.
inline constexpr int kMaxNesting = 256;
// "nested deeper than 256 levels"
std::string too_deep_text();

// The keys each object of a parsed text names more than once, by the object's
// map (`&v.get_ref<const ojson::object_t&>()`); the value keeps a repeated key
// once, with its last value. Whether a repeat is a fault is the reader's to
// say: a record refuses a repeat of a key it reads and ignores one elsewhere.
using Repeats = std::unordered_map<const void*, std::vector<std::string>>;

// A parsed text and the keys it repeats. Moving keeps the maps where they are;
// a copy would not, so there is none.
struct Document {
  ojson value;
  Repeats repeats;
  std::string first_repeat;  // the first key named twice in one object, in text order

  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
};

// Parses text as exactly one JSON value (white space may follow), refusing
// nesting beyond kMaxNesting. Errors carry the parser's text (line, column).
std::expected<Document, std::string> parse_document(std::string_view text);
// parse_document, also refusing any key named twice in one object with
// "duplicate field `{key}`".
std::expected<ojson, std::string> parse_strict(std::string_view text);
// Parses text leniently (a repeated key: the last wins); nullopt on any error.
// Nesting beyond kMaxNesting is an error too, unless `too_deep` is given: then
// the value comes back with those parts left out and *too_deep set, so that a
// caller can still read the shallow parts (a request's id) to answer with.
std::optional<json> parse(std::string_view text, bool* too_deep = nullptr);

// Pretty form of stored files: two-space indent, no trailing line break.
std::string pretty(const ojson& v);
// Compact form, invalid UTF-8 replaced rather than thrown on.
std::string compact(const ojson& v);
std::string compact(const json& v);

// Lenient member access for parsers of outside data: missing or mistyped members
// give the fallback.
std::string str(const json& obj, std::string_view key, std::string fallback = "");
bool boolean(const json& obj, std::string_view key, bool fallback = false);
const json* member(const json& obj, std::string_view key);
// Follows a JSON pointer ("/a/b/0"); nullptr when any step is missing.
const json* at_pointer(const json& v, std::string_view pointer);

}  // namespace json_util
