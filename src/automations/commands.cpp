/*
 * Answers the page's automation commands by loading the saved records, changing them and writing
 * them back. Definitions and run state live apart: the list of definitions is rewritten whole
 * under one lock, while each automation has its own run file for values such as its session.
 * Errors travel up as text, and commands with nothing to report answer null.
 */
#include "automations/commands.h"

#include <algorithm>
#include <filesystem>

#include "automations/cron.h"
#include "automations/run.h"
#include "backend/backend.h"
#include "base/ids.h"
#include "base/text.h"
#include "core/storage.h"

namespace automations {

namespace {

using Fail = std::unexpected<std::string>;

core::Result list_automations() {
  auto all = load_automations();
  if (!all) return Fail(all.error());
  ojson out = ojson::array();
  for (auto& a : *all) out.push_back(to_json(a));
  return out;
}

core::Result save_automation(core::App& app, AutomationDef def) {
  // Checked before the lock is taken, so a definition that is refused holds up no other writer.
  if (auto v = validate_def(def, app.ctx().clock.now()); !v) return Fail(v.error());
  // Held from the load to the save. Two writers that both read the old list would otherwise each
  // write it back without the other's change.
  std::lock_guard lk(defs_write_lock());
  auto defs = load_defs();
  if (!defs) return Fail(defs.error());
  // A blank id means a new automation. An id that was sent but matches no saved one is kept, and
  // the definition is appended under it.
  if (def.id.empty()) def.id = ids::uuid_v4();
  if (def.created_at.empty()) def.created_at = now_text();
  bool replaced = false;
  for (auto& d : *defs)
    if (d.id == def.id) {
      // Replaced in place, so an edited automation keeps its position in the list.
      d = def;
      replaced = true;
      break;
    }
  if (!replaced) defs->push_back(def);
  if (auto w = save_defs(*defs); !w) return Fail(w.error());
  // The run values come from the run file, whatever the page sent.
  return to_json(Automation{def, load_run(def.id)});
}

core::Result delete_automation(const std::string& id) {
  std::lock_guard lk(defs_write_lock());
  auto defs = load_defs();
  if (!defs) return Fail(defs.error());
  // An unknown id erases nothing, and the command still succeeds.
  std::erase_if(*defs, [&](const AutomationDef& d) { return d.id == id; });
  if (auto w = save_defs(*defs); !w) return Fail(w.error());
  // Removed only after the list is saved: if that save fails, the automation is still listed and
  // still has its run file.
  if (auto path = storage::corvane_path(run_file(id))) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);  // a run file that cannot go stays
  }
  return ojson(nullptr);
}

core::Result reset_automation_session(const std::string& id) {
  // A run file is made only for an automation that exists.
  auto defs = load_defs();
  if (!defs) return Fail(defs.error());
  if (std::none_of(defs->begin(), defs->end(), [&](const AutomationDef& d) { return d.id == id; }))
    return Fail("automation " + text::shorten(id, text::kEchoChars) + " not found");
  auto run = read_run(id);
  if (!run) return Fail(run.error());
  // Only the session is cleared; the rest of the run record is written back as it was read.
  run->session_id.reset();
  if (auto w = save_run(id, *run); !w) return Fail(w.error());
  return ojson(nullptr);
}

}  // namespace

// Stops at the first failure. The schedule comes last because check_fires needs it parsed, and
// `now` is passed in so that the answer depends on the caller's clock.
std::expected<void, std::string> validate_def(const AutomationDef& def, std::chrono::system_clock::time_point now) {
  if (text::trim(def.name).empty()) return Fail(std::string("automation name cannot be empty"));
  if (text::trim(def.body).empty()) return Fail(std::string("automation instructions cannot be empty"));
  if (!backend::backend_by_id(def.backend)) return Fail("unsupported automation backend: " + def.backend);
  auto schedule = parse_user_cron(def.cron);
  if (!schedule) return Fail(schedule.error());
  // Saved, a schedule that never fires would sit there as if it worked.
  return check_fires(*schedule, now);
}

void register_commands(core::CommandTable& t) {
  t.add("list_automations", {}, [](core::App&, const core::Args&) -> core::Result { return list_automations(); });
  t.add("save_automation", {"automation"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto automation = automation_from_json(a.value("automation"));
    // The next line dereferences `automation`, so it relies on a.fail not returning.
    if (!automation) a.fail("automation", automation.error());
    return save_automation(app, std::move(automation->def));  // the run half never reaches a file
  });
  t.add("delete_automation", {"id"},
        [](core::App&, const core::Args& a) -> core::Result { return delete_automation(a.str("id")); });
  t.add("run_automation_now", {"id"}, [](core::App& app, const core::Args& a) -> core::Result {
    std::string id = a.str("id");
    if (auto r = run_automation_internal(app, id); !r) return Fail(r.error());
    return ojson(nullptr);
  });
  t.add("reset_automation_session", {"id"},
        [](core::App&, const core::Args& a) -> core::Result { return reset_automation_session(a.str("id")); });
}

}  // namespace automations
