#include "core/settings.h"

#include "base/json_util.h"
#include "base/record.h"
#include "core/storage.h"

namespace settings {

const record::Spec<Settings>& record_spec(record::Tag<Settings>) {
  static const record::Spec<Settings> spec{
      "Settings",
      {
          record::optional(
              "theme", &Settings::theme,
              record::Names<Theme>{{{Theme::Light, "light"}, {Theme::Dark, "dark"}, {Theme::System, "system"}}}),
          record::optional("backend", &Settings::backend, record::OneOf{{backend_ids().begin(), backend_ids().end()}}),
          record::optional("telemetryOptIn", &Settings::telemetry_opt_in),
          record::optional("notificationsEnabled", &Settings::notifications_enabled),
          record::optional("experimental", &Settings::experimental, record::Map{}),
      }};
  return spec;
}

std::expected<Settings, std::string> Settings::from_json(const ojson& v) { return record::read<Settings>(v); }

ojson Settings::to_json() const { return record::write(*this); }

Settings load_settings() {
  auto r = storage::load_json<Settings>("settings.json");
  return r ? *r : Settings::default_record();
}

std::expected<Settings, std::string> save_settings(const Settings& s) {
  if (auto r = storage::save_json_over("settings.json", s); !r) return std::unexpected(r.error());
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
  // The page shows the defaults while settings.json cannot be read; this says
  // why, so the user knows the file is there and that no change is saved over it.
  t.add("get_settings_fault", {}, [](core::App&, const core::Args&) -> core::Result {
    auto r = storage::load_json<Settings>("settings.json");
    return r ? ojson(nullptr) : ojson(r.error());
  });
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
