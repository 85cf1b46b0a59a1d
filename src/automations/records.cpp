/*
 * Converts automation definitions and run records to and from JSON, and loads and saves them
 * through storage. One field table per record type serves both reading and writing. Loading passes
 * the stored text to the JSON parser and then to the record reader; errors travel up as strings,
 * and the file name is put in front of a parse error at the file level. Neither load_defs nor
 * save_defs takes defs_write_lock, so a caller that changes definitions must hold it across both.
 */
#include "automations/records.h"

#include <sys/stat.h>

#include "base/json_util.h"
#include "base/logging.h"
#include "base/record.h"
#include "base/timeutil.h"
#include "core/storage.h"

namespace automations {

namespace {

constexpr const char* kDefsFile = "automations.json";

using Fail = std::unexpected<std::string>;

}  // namespace

// The tag only selects the overload. The table is built on the first call and lives until the
// program ends, so the returned reference stays valid. Records may also be arrays of values in key
// order, so moving or inserting an entry changes what existing arrays mean.
const record::Spec<AutomationDef>& record_spec(record::Tag<AutomationDef>) {
  static const record::Spec<AutomationDef> spec{"AutomationDef",
                                                {
                                                    record::optional("id", &AutomationDef::id),
                                                    record::required("name", &AutomationDef::name),
                                                    record::required("body", &AutomationDef::body),
                                                    record::required("cron", &AutomationDef::cron),
                                                    record::required("backend", &AutomationDef::backend),
                                                    record::optional("enabled", &AutomationDef::enabled),
                                                    record::optional("createdAt", &AutomationDef::created_at),
                                                },
                                                /*positional=*/true};
  return spec;
}

const record::Spec<AutomationRunRecord>& record_spec(record::Tag<AutomationRunRecord>) {
  static const record::Spec<AutomationRunRecord> spec{"AutomationRunRecord",
                                                      {
                                                          record::required("at", &AutomationRunRecord::at),
                                                          record::required("status", &AutomationRunRecord::status),
                                                          record::optional("output", &AutomationRunRecord::output),
                                                      },
                                                      /*positional=*/true};
  return spec;
}

// No key is required here, so an empty object reads as a run record with nothing remembered.
const record::Spec<AutomationRun>& record_spec(record::Tag<AutomationRun>) {
  static const record::Spec<AutomationRun> spec{"AutomationRun",
                                                {
                                                    record::optional("sessionId", &AutomationRun::session_id),
                                                    record::optional("lastRun", &AutomationRun::last_run),
                                                    record::optional("lastStatus", &AutomationRun::last_status),
                                                    record::optional("lastOutput", &AutomationRun::last_output),
                                                    record::optional("recentRuns", &AutomationRun::recent_runs),
                                                },
                                                /*positional=*/true};
  return spec;
}

ojson to_json(const AutomationDef& d) { return record::write(d); }
ojson to_json(const AutomationRunRecord& r) { return record::write(r); }
ojson to_json(const AutomationRun& r) { return record::write(r); }

// Both halves share one flat object, and automation_from_json reads both back from it, so the two
// tables must not use the same key.
ojson to_json(const Automation& a) {
  ojson o = record::write(a.def);
  record::write_into(o, a.run, record_spec(record::Tag<AutomationRun>{}));
  return o;
}

std::expected<std::vector<AutomationDef>, std::string> parse_defs(std::string_view text) {
  auto doc = json_util::parse_document(text);
  if (!doc) return Fail(doc.error());
  return record::read<std::vector<AutomationDef>>(*doc);
}

std::expected<AutomationRun, std::string> parse_run(std::string_view text) {
  auto doc = json_util::parse_document(text);
  if (!doc) return Fail(doc.error());
  return record::read<AutomationRun>(*doc);
}

std::expected<Automation, std::string> automation_from_json(const json& v) {
  // Both tables also accept arrays. Without this test an array would get through to both reads,
  // and each half would take its values from the same leading elements.
  if (!v.is_object()) return Fail(record::invalid_type(v, "struct Automation"));
  // Both halves read from the one object; keys of neither are ignored.
  auto def = record::read<AutomationDef>(v);
  if (!def) return Fail(def.error());
  auto run = record::read<AutomationRun>(v);
  if (!run) return Fail(run.error());
  return Automation{std::move(*def), std::move(*run)};
}

// Slashes and dots are replaced too: "a/b.c" gives "automation-runs/a_b_c.json".
std::string run_file(std::string_view id) {
  std::string name;
  name.reserve(id.size());
  for (size_t i = 0; i < id.size();) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      name.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One "_" per character: skip the continuation bytes of a multi-byte one.
    name.push_back('_');
    ++i;
    // A byte from 0xC0 up leads a multi-byte character, and its continuation bytes have 10 as
    // their top bits. "é" is C3 A9: C3 writes the "_" and A9 is skipped. A stray continuation byte
    // with no lead gets its own "_".
    if (c >= 0xC0)
      while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
  }
  return "automation-runs/" + name + ".json";
}

std::expected<std::vector<AutomationDef>, std::string> load_defs() {
  auto text = storage::read_text(kDefsFile);
  if (!text) return Fail(text.error());
  // The result has two layers: a failed read was handled above, and an empty optional means there
  // is no file. It must be tested before the text inside is looked at.
  if (!*text || storage::is_blank(**text)) return std::vector<AutomationDef>{};
  auto defs = parse_defs(**text);
  if (!defs) return Fail(std::string(kDefsFile) + " malformed: " + defs.error());
  return defs;
}

// The list replaces the whole file, so a definition left out of it is gone. Unlike save_run, this
// does not first check that the current file is readable; set_enabled gets that check from its own
// load_defs under the lock.
std::expected<void, std::string> save_defs(const std::vector<AutomationDef>& defs) {
  return storage::save_value(kDefsFile, record::Codec<std::vector<AutomationDef>>{}.write(defs));
}

std::expected<AutomationRun, std::string> read_run(std::string_view id) {
  std::string name = run_file(id);
  auto text = storage::read_text(name);
  if (!text) return Fail(text.error());
  if (!*text || storage::is_blank(**text)) return AutomationRun{};
  auto run = parse_run(**text);
  if (!run) return Fail(name + " malformed: " + run.error());
  return run;
}

// The caller cannot tell an unreadable file from one with no runs. run_automation_internal
// therefore uses read_run, so that it stops instead of starting from an empty record.
AutomationRun load_run(std::string_view id) { return read_run(id).value_or(AutomationRun{}); }

std::expected<void, std::string> save_run(std::string_view id, const AutomationRun& run) {
  // Only the error matters; the record read is discarded. A missing file reads as an empty record,
  // so the first save of an automation passes.
  if (auto current = read_run(id); !current) return Fail(current.error());
  return storage::save_value(run_file(id), to_json(run));
}

std::expected<std::vector<Automation>, std::string> load_automations() {
  auto defs = load_defs();
  if (!defs) return Fail(defs.error());
  std::vector<Automation> out;
  out.reserve(defs->size());
  for (auto& d : *defs) {
    // The run is loaded in its own statement because it needs d.id. Inside the braces below, d
    // would be moved from first and its id could already be gone.
    AutomationRun run = load_run(d.id);
    out.push_back(Automation{std::move(d), std::move(run)});
  }
  return out;
}

void DefsFaultNotice::say(const std::string& error) {
  auto path = storage::corvane_path(kDefsFile);
  std::string state = error;
  struct stat st {};
  // The inode, size and modification time join the error text, so an edit that leaves the same
  // error still counts as a new state. Without a path or a successful stat, the error text alone
  // is the state. The nanoseconds are not padded, as the string is only compared.
  if (path && ::stat(path->c_str(), &st) == 0)
    state += "|" + std::to_string(st.st_ino) + "|" + std::to_string(st.st_size) + "|" +
             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  // Only the latest state is remembered, and no lock guards it, so one object must not be used by
  // two threads at once.
  if (state == said_) return;
  said_ = state;
  logging::line("automations", "no automation runs until " + (path ? path->string() : std::string(kDefsFile)) +
                                   " is repaired: " + error);
}

// The local static gives every caller the same mutex, created safely on first use. It is not
// recursive: set_enabled locks it, so code already holding it must not call set_enabled.
std::mutex& defs_write_lock() {
  static std::mutex m;
  return m;
}

std::string time_text(std::chrono::system_clock::time_point t) { return timeutil::rfc3339(t); }

// Each call reads the clock again. To give two fields the same time, keep the text, as
// record_error does for the list entry and last_run.
std::string now_text() { return time_text(std::chrono::system_clock::now()); }

}  // namespace automations
