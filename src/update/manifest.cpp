/*
 * Turns the JSON text of an update manifest into a Release, and parses and orders version numbers.
 * Reading goes in two passes: the top-level fields first, then `url` and `signature`, taken from
 * the first matching platform entry or from the document itself. A wrongly typed string field
 * arrives as a missing one, so the checks after each pass decide what is fatal. Ordering relies on
 * parsing: numeric pre-release identifiers reach the comparison without leading zeros.
 */
#include "update/manifest.h"

#include <cctype>
#include <charconv>

#include "base/json_util.h"
#include "base/record.h"

namespace manifest {

namespace {

// Empty input gives false, which is how number refuses the empty middle part of "1..3".
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A numeric part without leading zeros.
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  // A value above the 64-bit range makes from_chars report an error, so an oversized part is
  // refused rather than wrapped.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept: "1..3" gives "1", "" and "3", and an empty string gives one empty piece,
// so callers can refuse misplaced separators. The views point into the text passed in and must not
// outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    out.push_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) return out;
    start = i + 1;
  }
}

bool identifier_ok(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// What the update server sends, read leniently: a value of another type counts
// as missing, and what is missing is said below in the release JSON's terms.
struct Served {
  std::optional<std::string> version, name, notes, pub_date;
  // Held as raw JSON so that parse can refuse a `platforms` that is no object instead of falling
  // back to the top level.
  std::optional<json> platforms;  // present, whatever it holds
};

struct Entry {
  std::optional<std::string> url, signature;
};

// Any value, null included, counts as present.
struct Present {
  std::expected<std::optional<json>, std::string> read(const ojson& v, const record::Repeats*) const {
    return std::optional<json>(json(v));
  }
  ojson write(const std::optional<json>& v) const { return v ? ojson(*v) : ojson(nullptr); }
};

const record::Spec<Served>& record_spec(record::Tag<Served>) {
  static const record::Spec<Served> spec{"Served",
                                         {
                                             record::lenient("version", &Served::version),
                                             record::lenient("name", &Served::name),
                                             record::lenient("notes", &Served::notes),
                                             record::lenient("pub_date", &Served::pub_date),
                                             record::optional("platforms", &Served::platforms, Present{}),
                                         }};
  return spec;
}

const record::Spec<Entry>& record_spec(record::Tag<Entry>) {
  static const record::Spec<Entry> spec{
      "Entry", {record::lenient("url", &Entry::url), record::lenient("signature", &Entry::signature)}};
  return spec;
}

}  // namespace

// Peels the text from the right until only the three numbers remain: "v1.2.0-rc.1+b5" gives 1, 2,
// 0, the identifiers "rc" and "1", and the text "1.2.0-rc.1+b5".
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with("v")) text.remove_prefix(1);
  Version v;
  v.text = std::string(text);
  std::string_view core = text;
  // The build part has to go first because it may hold a dash: in "1.0.0+a-b" the search below
  // would otherwise cut inside it.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    for (auto id : split(core.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      // "rc.01" is refused, while "0" and "01a" pass. compare needs this, as it orders numbers by
      // their length.
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release sorts before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Without leading zeros the longer number is the larger, so "9" sorts before "10", and
      // numbers too long for an integer type still compare correctly.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers sort first
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the shorter list sorts first: "rc" before "rc.1".
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

std::expected<Release, std::string> parse(std::string_view json_text, const std::vector<std::string>& platform_keys) {
  auto doc = json_util::parse(json_text);
  if (!doc || !doc->is_object()) return std::unexpected(std::string("the release JSON is not a JSON object"));
  auto served = record::read<Served>(*doc);
  if (!served) return std::unexpected("the release JSON cannot be read: " + served.error());
  // `name` is used only when `version` is missing or of another type; a `version` string that does
  // not parse is an error, even beside a good `name`.
  auto version_text = served->version ? served->version : served->name;
  if (!version_text) return std::unexpected(std::string("the release JSON has no `version`"));
  auto version = parse_version(*version_text);
  if (!version)
    return std::unexpected("the release JSON's version \"" + *version_text + "\" is not a semantic version");

  Release r;
  r.version = *version;
  r.notes = served->notes.value_or("");
  r.pub_date = served->pub_date;

  // Points into doc or into served, both of which live until the return.
  const json* entry = &*doc;
  std::string where = "the top level";
  if (const auto& p = served->platforms) {
    if (!p->is_object()) return std::unexpected(std::string("the release JSON's `platforms` is not an object"));
    entry = nullptr;
    // The caller's key order decides, not the manifest's. Once a key is found the search ends, so
    // an incomplete entry is an error even if a later key has a complete one.
    for (const auto& key : platform_keys)
      if (auto e = p->find(key); e != p->end()) {
        entry = &*e;
        where = key;
        break;
      }
    if (!entry) {
      std::string keys;
      for (const auto& k : platform_keys) keys += (keys.empty() ? "" : " or ") + k;
      return std::unexpected("the release JSON has no platform entry for " + keys);
    }
    if (!entry->is_object()) return std::unexpected("the release JSON's entry for " + where + " is not an object");
  }
  auto e = record::read<Entry>(*entry);
  if (!e) return std::unexpected("the release JSON cannot be read: " + e.error());
  if (!e->url || e->url->empty()) return std::unexpected("the release JSON has no `url` for " + where);
  if (!e->signature || e->signature->empty())
    return std::unexpected("the release JSON has no `signature` for " + where);
  r.url = *e->url;
  r.signature = *e->signature;
  return r;
}

}  // namespace manifest
