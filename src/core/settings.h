// The user's preferences, one record in settings.json.
#pragma once
#include <expected>
#include <span>
#include <string>

#include "base/json.h"
#include "base/record.h"
#include "core/dispatcher.h"

namespace settings {

enum class Theme { Light, Dark, System };

// The ids of the agent back-ends in their fixed order, the first being the
// default. The composition root defines it from the back-ends' own list
// (src/app/command_table.cpp): the kernel knows no program.
std::span<const std::string> backend_ids();

struct Settings {
  Theme theme = Theme::Dark;
  std::string backend = backend_ids().front();  // one of backend_ids(): the back-end of a new chat
  bool telemetry_opt_in = false;
  bool notifications_enabled = true;
  json experimental = json::object();  // free map: written with sorted keys

  static Settings default_record() { return {}; }
  // Every key optional; unknown keys ignored; a wrong type or value rejects the
  // whole record.
  static std::expected<Settings, std::string> from_json(const ojson& v);
  ojson to_json() const;
};

// Never fails: any error gives the default record.
Settings load_settings();
// Saves the whole record, unless settings.json holds one that cannot be read:
// that file stays for the user to repair and its read error is the answer.
std::expected<Settings, std::string> save_settings(const Settings& s);

const record::Spec<Settings>& record_spec(record::Tag<Settings>);

void register_commands(core::CommandTable& t);

}  // namespace settings
