// The record kit: every record the application stores, and every object a
// command takes as an argument, is declared once as a list of its fields (key,
// member, whether it must be present, how its value reads) and read and written
// through that list.
//
//   const record::Spec<Client>& record_spec(record::Tag<Client>) {
//     static const record::Spec<Client> spec{"Client", {
//         record::required("id", &Client::id),
//         record::optional("name", &Client::name),
//     }};
//     return spec;
//   }
//
// Reading rules, the same for every record: keys are matched exactly; keys the
// record does not know are ignored, whatever their value; a known key given
// twice is an error ("duplicate field `{}`"), a missing required one too
// ("missing field `{}`"); a value of the wrong JSON type is an error (null
// included, except where the member is optional); an error anywhere rejects the
// whole record. Writing gives every field, in declared order, absent values as
// null.
#pragma once
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_util.h"

namespace record {

using Fail = std::unexpected<std::string>;
using json_util::Repeats;

// The one text for a value of the wrong JSON type: "invalid type: integer `5`,
// expected a string" (a string value shown cut to text::kEchoChars).
std::string invalid_type(const ojson& v, std::string_view expected);
std::string invalid_type(const json& v, std::string_view expected);

// The one reader of a signed 64-bit integer. Fractions (even 5.0), strings and
// numbers outside the range are refused: "invalid type: floating point `5.0`,
// expected i64", "invalid value: integer `9223372036854775808`, expected i64".
std::expected<int64_t, std::string> i64(const ojson& v);
std::expected<int64_t, std::string> i64(const json& v);

// How one type of value reads from and writes to JSON. `repeats` says which keys
// the parsed text repeated (nullptr: none known), for the records inside.
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  std::expected<std::string, std::string> read(const ojson& v, const Repeats*) const;
  ojson write(const std::string& s) const { return s; }
};

template <>
struct Codec<bool> {
  std::expected<bool, std::string> read(const ojson& v, const Repeats*) const;
  ojson write(bool b) const { return b; }
};

template <>
struct Codec<int64_t> {
  std::expected<int64_t, std::string> read(const ojson& v, const Repeats*) const { return i64(v); }
  ojson write(int64_t n) const { return n; }
};

// Any JSON value, as it stands (a free map keeps its keys sorted).
template <>
struct Codec<json> {
  std::expected<json, std::string> read(const ojson& v, const Repeats*) const { return json(v); }
  ojson write(const json& v) const { return ojson(v); }
};

// A JSON object of any content ("a map").
struct Map {
  std::expected<json, std::string> read(const ojson& v, const Repeats*) const;
  ojson write(const json& v) const { return ojson(v); }
};

// An optional value: null reads as absent and absent writes as null.
template <class T>
struct Codec<std::optional<T>> {
  std::expected<std::optional<T>, std::string> read(const ojson& v, const Repeats* r) const {
    if (v.is_null()) return std::optional<T>();
    auto x = Codec<T>{}.read(v, r);
    if (!x) return Fail(x.error());
    return std::optional<T>(std::move(*x));
  }
  ojson write(const std::optional<T>& v) const { return v ? Codec<T>{}.write(*v) : ojson(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  std::expected<std::vector<T>, std::string> read(const ojson& v, const Repeats* r) const {
    if (!v.is_array()) return Fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto x = Codec<T>{}.read(e, r);
      if (!x) return Fail(x.error());
      out.push_back(std::move(*x));
    }
    return out;
  }
  ojson write(const std::vector<T>& v) const {
    ojson a = ojson::array();
    for (const auto& e : v) a.push_back(Codec<T>{}.write(e));
    return a;
  }
};

// A text that must be one of a fixed list: "unknown variant `blue`, expected one
// of `light`, `dark`, `system`" ("expected `a` or `b`" for two).
struct OneOf {
  std::vector<std::string> names;
  std::expected<std::string, std::string> read(const ojson& v, const Repeats*) const;
  ojson write(const std::string& s) const { return s; }
};
std::string unknown_variant(std::string_view got, const std::vector<std::string>& names);

// An enumeration written as its name.
template <class E>
struct Names {
  std::vector<std::pair<E, std::string>> names;
  std::expected<E, std::string> read(const ojson& v, const Repeats* r) const {
    std::vector<std::string> all;
    for (const auto& [e, n] : names) all.push_back(n);
    auto s = OneOf{all}.read(v, r);
    if (!s) return Fail(s.error());
    for (const auto& [e, n] : names)
      if (n == *s) return e;
    return Fail(unknown_variant(*s, all));
  }
  ojson write(E e) const {
    for (const auto& [x, n] : names)
      if (x == e) return n;
    return nullptr;
  }
};

// Whether a field must be present. A lenient field is for data from outside
// (a server's answer): a value of another type counts as missing.
enum class Presence { Required, Optional, Lenient };

template <class R>
struct Field {
  std::string_view key;
  Presence presence = Presence::Optional;
  std::function<std::expected<void, std::string>(const ojson&, R&, const Repeats*)> read;
  std::function<ojson(const R&)> write;
};

template <class R>
struct Spec {
  std::string_view name;  // errors call the record "struct {name}"
  std::vector<Field<R>> fields;
  // A stored record may also be an array of its values in field order (a
  // required value missing at the end, or one too many, is an error).
  bool positional = false;
};

template <class R, class T, class C = Codec<T>>
Field<R> field(std::string_view key, Presence presence, T R::*member, C codec = C{}) {
  return Field<R>{key, presence,
                  [member, codec](const ojson& v, R& r, const Repeats* reps) -> std::expected<void, std::string> {
                    auto x = codec.read(v, reps);
                    if (!x) return Fail(x.error());
                    r.*member = std::move(*x);
                    return {};
                  },
                  [member, codec](const R& r) { return codec.write(r.*member); }};
}
template <class R, class T, class C = Codec<T>>
Field<R> required(std::string_view key, T R::*member, C codec = C{}) {
  return field(key, Presence::Required, member, std::move(codec));
}
template <class R, class T, class C = Codec<T>>
Field<R> optional(std::string_view key, T R::*member, C codec = C{}) {
  return field(key, Presence::Optional, member, std::move(codec));
}
template <class R, class T, class C = Codec<T>>
Field<R> lenient(std::string_view key, T R::*member, C codec = C{}) {
  return field(key, Presence::Lenient, member, std::move(codec));
}

// A record type R names its Spec through `const Spec<R>& record_spec(Tag<R>)`,
// found beside R; records inside records then read and write by their own.
template <class R>
struct Tag {};
template <class R>
concept Declared = requires {
  record_spec(Tag<R>{});
};

namespace detail {
// The keys the object `v` repeats, when known.
const std::vector<std::string>* repeats_of(const ojson& v, const Repeats* reps);
std::string invalid_length(size_t got, std::string_view name, size_t fields);
}  // namespace detail

// Reads the fields of `spec` from `v` into `r` (which holds the defaults).
template <class R>
std::expected<void, std::string> read_into(const ojson& v, const Spec<R>& spec, R& r, const Repeats* reps = nullptr) {
  const auto& fields = spec.fields;
  if (v.is_object()) {
    std::vector<bool> seen(fields.size());
    const auto* repeated = detail::repeats_of(v, reps);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t f = 0; f < fields.size(); ++f) {
        if (it.key() != fields[f].key) continue;
        if (repeated && std::find(repeated->begin(), repeated->end(), it.key()) != repeated->end())
          return Fail("duplicate field `" + it.key() + "`");
        seen[f] = true;
        auto ok = fields[f].read(it.value(), r, reps);
        if (!ok && fields[f].presence == Presence::Lenient) seen[f] = false;
        else if (!ok) return ok;
        break;
      }
    }
    for (size_t f = 0; f < fields.size(); ++f)
      if (fields[f].presence == Presence::Required && !seen[f])
        return Fail("missing field `" + std::string(fields[f].key) + "`");
    return {};
  }
  std::string expected = "struct " + std::string(spec.name);
  if (!v.is_array() || !spec.positional) return Fail(invalid_type(v, expected));
  if (v.size() > fields.size()) return Fail(detail::invalid_length(v.size(), spec.name, fields.size()));
  for (size_t f = 0; f < fields.size(); ++f) {
    if (f < v.size()) {
      if (auto ok = fields[f].read(v[f], r, reps); !ok) return ok;
    } else if (fields[f].presence == Presence::Required) {
      return Fail(detail::invalid_length(v.size(), spec.name, fields.size()));
    }
  }
  return {};
}

template <class R>
std::expected<R, std::string> read(const ojson& v, const Spec<R>& spec, const Repeats* reps = nullptr) {
  R r{};
  if (auto ok = read_into(v, spec, r, reps); !ok) return Fail(ok.error());
  return r;
}

// Adds the fields of `spec` to the object `o`, in declared order.
template <class R>
void write_into(ojson& o, const R& r, const Spec<R>& spec) {
  for (const auto& f : spec.fields) o[std::string(f.key)] = f.write(r);
}

template <class R>
ojson write(const R& r, const Spec<R>& spec) {
  ojson o = ojson::object();
  write_into(o, r, spec);
  return o;
}

template <Declared R>
struct Codec<R> {
  std::expected<R, std::string> read(const ojson& v, const Repeats* reps) const {
    return record::read(v, record_spec(Tag<R>{}), reps);
  }
  ojson write(const R& r) const { return record::write(r, record_spec(Tag<R>{})); }
};

// A value of any type the kit reads (a declared record, a list of them...):
// from a value, from a command's argument, or from a parsed text, where a known
// key given twice is refused.
template <class T>
std::expected<T, std::string> read(const ojson& v, const Repeats* reps = nullptr) {
  return Codec<T>{}.read(v, reps);
}
template <class T>
std::expected<T, std::string> read(const json& v) {
  return Codec<T>{}.read(ojson(v), nullptr);
}
template <class T>
std::expected<T, std::string> read(const json_util::Document& doc) {
  return Codec<T>{}.read(doc.value, &doc.repeats);
}
template <Declared R>
ojson write(const R& r) {
  return write(r, record_spec(Tag<R>{}));
}

}  // namespace record
