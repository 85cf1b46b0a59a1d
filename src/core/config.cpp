/*
 * Turns the embedded JSON texts into checked Identity, Window and Updater values. Each parser
 * reads required keys through field(), whose error names the key, and optional ones through
 * field_or(), which falls back silently; the first error ends the parse and no partly filled value
 * gets out. The accessors at the end run a parser on first use, keep its result in a
 * function-local static and turn a refusal into an exception.
 */
#include "core/config.h"

#include <stdexcept>

#include "base/json_util.h"
#include "core/embedded.h"

#ifndef ZZ_VERSION
#error "ZZ_VERSION must come from the build"
#endif

namespace config {

namespace {

std::expected<json, std::string> parse_object(std::string_view text) {
  auto v = json_util::parse(text);
  if (!v || !v->is_object()) return std::unexpected("not a JSON object");
  return *v;
}

// An absent key and a value of the wrong type give different texts, both naming the key. A JSON
// null counts as present, so a null read as a string is a wrong type, not a missing key.
template <class T>
std::expected<T, std::string> field(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(std::string("missing `") + key + "`");
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return std::unexpected(std::string("wrong type for `") + key + "`");
  }
}

// A wrong type is treated like an absent key: "center": "yes" reads as the fallback false, with no
// error.
template <class T>
T field_or(const json& obj, const char* key, T fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

}  // namespace

std::expected<Identity, std::string> parse_identity(std::string_view json_text, std::string version) {
  auto o = parse_object(json_text);
  if (!o) return std::unexpected(o.error());
  Identity id;
  id.version = std::move(version);
  auto name = field<std::string>(*o, "productName");
  auto ident = field<std::string>(*o, "identifier");
  // Both fields are read before either is checked; with both missing, the error names
  // `productName`.
  if (!name) return std::unexpected(name.error());
  if (!ident) return std::unexpected(ident.error());
  id.product_name = *name;
  id.identifier = *ident;
  id.authors = field_or<std::vector<std::string>>(*o, "authors", {});
  // Without "links" the empty object stands in, so the caller still gets the ordinary error,
  // "links: missing `docs`".
  json links = field_or<json>(*o, "links", json::object());
  auto docs = field<std::string>(links, "docs");
  auto issue = field<std::string>(links, "newIssue");
  if (!docs) return std::unexpected("links: " + docs.error());
  if (!issue) return std::unexpected("links: " + issue.error());
  id.docs_url = *docs;
  id.new_issue_url = *issue;
  return id;
}

std::expected<Window, std::string> parse_window(std::string_view json_text) {
  auto o = parse_object(json_text);
  if (!o) return std::unexpected(o.error());
  Window w;
  // Each key is paired with the member it fills, so a new required text needs just one more pair
  // here.
  for (auto [key, dst] : {std::pair{"label", &w.label}, {"url", &w.url}, {"title", &w.title}}) {
    auto v = field<std::string>(*o, key);
    if (!v) return std::unexpected(v.error());
    *dst = *v;
  }
  for (auto [key, dst] : {std::pair{"width", &w.width},
                          {"height", &w.height},
                          {"minWidth", &w.min_width},
                          {"minHeight", &w.min_height}}) {
    auto v = field<int>(*o, key);
    if (!v) return std::unexpected(v.error());
    // Zero is refused too: "width": 0 gives "`width` must be positive".
    if (*v <= 0) return std::unexpected(std::string("`") + key + "` must be positive");
    *dst = *v;
  }
  w.center = field_or(*o, "center", false);
  w.resizable = field_or(*o, "resizable", true);
  w.maximizable = field_or(*o, "maximizable", true);
  w.minimizable = field_or(*o, "minimizable", true);
  w.closable = field_or(*o, "closable", true);
  w.decorations = field_or(*o, "decorations", true);
  w.visible = field_or(*o, "visible", true);
  w.focus = field_or(*o, "focus", true);
  w.drag_drop_enabled = field_or(*o, "dragDropEnabled", true);
  w.background = field_or<std::string>(field_or<json>(*o, "linux", json::object()), "background", "#ffffff");
  return w;
}

std::expected<Updater, std::string> parse_updater(std::string_view app_json_text) {
  auto o = parse_object(app_json_text);
  if (!o) return std::unexpected(o.error());
  // Goes down two levels, with an empty object for each absent one. A configuration without
  // "plugins" therefore ends in "updater: missing `endpoints`".
  json u = field_or<json>(field_or<json>(*o, "plugins", json::object()), "updater", json::object());
  Updater up;
  auto endpoints = field<std::vector<std::string>>(u, "endpoints");
  auto pubkey = field<std::string>(u, "pubkey");
  if (!endpoints) return std::unexpected("updater: " + endpoints.error());
  if (!pubkey) return std::unexpected("updater: " + pubkey.error());
  if (field_or(u, "dangerousInsecureTransportProtocol", false))
    return std::unexpected(
        "updater: `dangerousInsecureTransportProtocol` is not supported; updates come over HTTPS only");
  for (const auto& e : *endpoints)
    if (!e.starts_with("https://")) return std::unexpected("updater: endpoint is not HTTPS: " + e);
  up.endpoints = *endpoints;
  up.pubkey = *pubkey;
  return up;
}

const Identity& identity() {
  // Initialisation of a local static is thread-safe, so concurrent first callers share one parse.
  // If it throws, the static stays unset and the next call parses again.
  static const Identity id = [] {
    auto r = parse_identity(embedded::app_json(), ZZ_VERSION);
    if (!r) throw std::logic_error("config/app.json: " + r.error());
    return *r;
  }();
  return id;
}

const Window& main_window() {
  static const Window w = [] {
    auto r = parse_window(embedded::window_json());
    if (!r) throw std::logic_error("config/window.json: " + r.error());
    return *r;
  }();
  return w;
}

const Updater& updater() {
  // Parses the same text as identity() but separately, so a malformed updater section does not
  // stop identity() from working.
  static const Updater u = [] {
    auto r = parse_updater(embedded::app_json());
    if (!r) throw std::logic_error("config/app.json: " + r.error());
    return *r;
  }();
  return u;
}

}  // namespace config
