#include "core/settings.h"

#include "base/json_util.h"
#include "base/record.h"
#include "core/storage.h"

namespace settings {

namespace {

const char* theme_name(Theme t) {
  switch (t) {
    case Theme::Light:
      return "light";
    case Theme::Dark:
      return "dark";
    case Theme::System:
      return "system";
  }
  return "dark";
}

const char* backend_name(Backend b) { return b == Backend::Codex ? "codex" : "claude"; }

std::string unknown_variant(const std::string& got, const char* expected) {
  return "unknown variant `" + got + "`, expected " + expected;
}

}  // namespace

std::expected<Settings, std::string> Settings::from_json(const ojson& v) {
  if (!v.is_object()) return std::unexpected(record::invalid_type(json(v), "struct Settings"));
  Settings s;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const ojson& val = it.value();
    if (k == "theme") {
      if (!val.is_string()) return std::unexpected(record::invalid_type(json(val), "a string"));
      auto t = val.get<std::string>();
      if (t == "light") s.theme = Theme::Light;
      else if (t == "dark") s.theme = Theme::Dark;
      else if (t == "system") s.theme = Theme::System;
      else return std::unexpected(unknown_variant(t, "one of `light`, `dark`, `system`"));
    } else if (k == "backend") {
      if (!val.is_string()) return std::unexpected(record::invalid_type(json(val), "a string"));
      auto b = val.get<std::string>();
      if (b == "claude") s.backend = Backend::Claude;
      else if (b == "codex") s.backend = Backend::Codex;
      else return std::unexpected(unknown_variant(b, "`claude` or `codex`"));
    } else if (k == "telemetryOptIn") {
      if (!val.is_boolean()) return std::unexpected(record::invalid_type(json(val), "a boolean"));
      s.telemetry_opt_in = val.get<bool>();
    } else if (k == "notificationsEnabled") {
      if (!val.is_boolean()) return std::unexpected(record::invalid_type(json(val), "a boolean"));
      s.notifications_enabled = val.get<bool>();
    } else if (k == "experimental") {
      if (!val.is_object()) return std::unexpected(record::invalid_type(json(val), "a map"));
      s.experimental = json(val);
    }
  }
  return s;
}

ojson Settings::to_json() const {
  ojson o = ojson::object();
  o["theme"] = theme_name(theme);
  o["backend"] = backend_name(backend);
  o["telemetryOptIn"] = telemetry_opt_in;
  o["notificationsEnabled"] = notifications_enabled;
  o["experimental"] = ojson(experimental);  // json iterates in sorted key order
  return o;
}

Settings load_settings() {
  auto r = storage::load_json<Settings>("settings.json");
  return r ? *r : Settings::default_record();
}

std::expected<Settings, std::string> save_settings(const Settings& s) {
  if (auto r = storage::save_json("settings.json", s); !r) return std::unexpected(r.error());
  return s;
}

namespace {

// The page keeps small flags in `experimental`; a bound keeps one careless call
// from writing a file of hundreds of megabytes (pretty printing grows with the
// square of the depth).
constexpr size_t kMaxExperimentalBytes = 64 * 1024;
constexpr int kMaxExperimentalDepth = 16;

bool deeper_than(const json& v, int limit) {
  if (!v.is_structured()) return false;
  if (limit == 0) return true;
  for (auto& e : v)
    if (deeper_than(e, limit - 1)) return true;
  return false;
}

std::expected<void, std::string> check_bounds(const Settings& s) {
  if (deeper_than(s.experimental, kMaxExperimentalDepth))
    return std::unexpected("settings too large: `experimental` is nested deeper than " +
                           std::to_string(kMaxExperimentalDepth) + " levels");
  if (json_util::compact(s.experimental).size() > kMaxExperimentalBytes)
    return std::unexpected("settings too large: `experimental` holds more than " +
                           std::to_string(kMaxExperimentalBytes) + " bytes");
  return {};
}

}  // namespace

void register_commands(core::CommandTable& t) {
  t.add("load_settings", {}, [](core::App&, const core::Args&) -> core::Result { return load_settings().to_json(); });
  t.add("save_settings", {"settings"}, [](core::App&, const core::Args& a) -> core::Result {
    const json& raw = a.value("settings");
    auto s = Settings::from_json(ojson(raw));
    if (!s) a.fail("settings", s.error());
    if (auto ok = check_bounds(*s); !ok) return std::unexpected(ok.error());
    auto saved = save_settings(*s);
    if (!saved) return std::unexpected(saved.error());
    return saved->to_json();
  });
}

}  // namespace settings
