/*
 * Turns JSON values into C++ values or into error texts. Each reader checks the JSON type before
 * it extracts anything, so a mismatch comes back as an unexpected string rather than a library
 * exception. The type errors share one description of the offending value, and the templates in
 * the anonymous namespace let the ordered and the sorted JSON types give identical results. The
 * detail functions serve the field loop in the header.
 */
#include "base/record.h"

#include <limits>

#include "base/text.h"

namespace record {

namespace {

template <class J>
std::string describe(const J& v) {
  switch (v.type()) {
    case J::value_t::null:
      return "null";
    case J::value_t::boolean:
      return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case J::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case J::value_t::string:
      // The text is cut before it becomes a JSON value, so the limit counts the string itself and
      // not its serialized form.
      return "string " +
             json_util::compact(json(text::shorten(v.template get_ref<const std::string&>(), text::kEchoChars)));
    case J::value_t::array:
      return "sequence";
    case J::value_t::object:
      return "map";
    default:
      return "value";
  }
}

template <class J>
std::expected<int64_t, std::string> integer(const J& v) {
  // Unsigned must be tested first: is_number_integer() is also true for unsigned values, and
  // 9223372036854775808 would then wrap to a negative number.
  if (v.is_number_unsigned()) {
    auto u = v.template get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Fail("invalid value: integer `" + v.dump() + "`, expected i64");
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<int64_t>();
  return Fail(invalid_type(v, "i64"));
}

}  // namespace

std::string invalid_type(const ojson& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::expected<int64_t, std::string> i64(const ojson& v) { return integer(v); }
std::expected<int64_t, std::string> i64(const json& v) { return integer(v); }

std::expected<std::string, std::string> Codec<std::string>::read(const ojson& v, const Repeats*) const {
  if (!v.is_string()) return Fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> Codec<bool>::read(const ojson& v, const Repeats*) const {
  if (!v.is_boolean()) return Fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<json, std::string> Map::read(const ojson& v, const Repeats*) const {
  if (!v.is_object()) return Fail(invalid_type(v, "a map"));
  return json(v);
}

std::string unknown_variant(std::string_view got, const std::vector<std::string>& names) {
  std::string expected;
  if (names.size() == 2) {
    expected = "`" + names[0] + "` or `" + names[1] + "`";
  } else {
    // A single name stands alone, as in "expected `a`"; three give "expected one of `a`, `b`,
    // `c`".
    expected = names.size() == 1 ? "" : "one of ";
    for (size_t i = 0; i < names.size(); ++i) expected += (i ? ", `" : "`") + names[i] + "`";
  }
  return "unknown variant `" + text::shorten(got, text::kEchoChars) + "`, expected " + expected;
}

// The type error of the string codec passes through unchanged; the match is exact, case included.
std::expected<std::string, std::string> OneOf::read(const ojson& v, const Repeats* r) const {
  auto s = Codec<std::string>{}.read(v, r);
  if (!s) return s;
  if (std::find(names.begin(), names.end(), *s) == names.end()) return Fail(unknown_variant(*s, names));
  return s;
}

namespace detail {

// `v` must be an object, since get_ref throws on other types. The lookup goes by the object's
// address, so a copy of a parsed value finds no repeats.
const std::vector<std::string>* repeats_of(const ojson& v, const Repeats* reps) {
  if (!reps || reps->empty()) return nullptr;
  auto it = reps->find(&v.get_ref<const ojson::object_t&>());
  return it == reps->end() ? nullptr : &it->second;
}

// Serves both too many values and a missing required one: four values for three fields give
// "invalid length 4, ... with 3 elements".
std::string invalid_length(size_t got, std::string_view name, size_t fields) {
  return "invalid length " + std::to_string(got) + ", expected struct " + std::string(name) + " with " +
         std::to_string(fields) + " elements";
}

}  // namespace detail

}  // namespace record
