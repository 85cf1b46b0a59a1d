#include "update/manifest.h"

#include <cctype>
#include <charconv>

#include "base/json_util.h"

namespace manifest {

namespace {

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
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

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

std::optional<std::string> text_field(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with("v")) text.remove_prefix(1);
  Version v;
  v.text = std::string(text);
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    for (auto id : split(core.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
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
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers sort first
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

std::expected<Release, std::string> parse(std::string_view json_text, const std::vector<std::string>& platform_keys) {
  auto doc = json_util::parse(json_text);
  if (!doc || !doc->is_object()) return std::unexpected(std::string("the release JSON is not a JSON object"));
  const json& o = *doc;
  auto version_text = text_field(o, "version");
  if (!version_text) version_text = text_field(o, "name");
  if (!version_text) return std::unexpected(std::string("the release JSON has no `version`"));
  auto version = parse_version(*version_text);
  if (!version)
    return std::unexpected("the release JSON's version \"" + *version_text + "\" is not a semantic version");

  Release r;
  r.version = *version;
  r.notes = text_field(o, "notes").value_or("");
  r.pub_date = text_field(o, "pub_date");

  const json* entry = nullptr;
  std::string where;
  if (auto p = o.find("platforms"); p != o.end()) {
    if (!p->is_object()) return std::unexpected(std::string("the release JSON's `platforms` is not an object"));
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
  } else {
    entry = &o;
    where = "the top level";
  }
  auto url = text_field(*entry, "url");
  auto sig = text_field(*entry, "signature");
  if (!url || url->empty()) return std::unexpected("the release JSON has no `url` for " + where);
  if (!sig || sig->empty()) return std::unexpected("the release JSON has no `signature` for " + where);
  r.url = *url;
  r.signature = *sig;
  return r;
}

}  // namespace manifest
