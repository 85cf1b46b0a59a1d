// Automation records and their files in ~/.zudozudevu: automations.json holds
// every definition, automation-runs/<id>.json what is remembered of one
// automation's runs. The files are also written by agents and by hand, so they
// are read strictly (a fault anywhere makes the whole file unreadable) and
// written whole through a rename. Nothing is cached: every call reads anew.
#pragma once
#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace automations {

struct AutomationDef {
  std::string id;       // "" when missing
  std::string name;     // required
  std::string body;     // required
  std::string cron;     // required
  std::string backend;  // required
  bool enabled = true;
  std::string created_at;  // RFC 3339; "" when missing

  bool operator==(const AutomationDef&) const = default;
};

struct AutomationRunRecord {
  std::string at;                     // required
  std::string status;                 // required
  std::optional<std::string> output;  // null when absent

  bool operator==(const AutomationRunRecord&) const = default;
};

struct AutomationRun {
  std::optional<std::string> session_id;
  std::optional<std::string> last_run;
  std::optional<std::string> last_status;
  std::optional<std::string> last_output;
  std::vector<AutomationRunRecord> recent_runs;  // oldest first

  bool operator==(const AutomationRun&) const = default;
};

// The page's flat record: the definition's keys, then the run's.
struct Automation {
  AutomationDef def;
  AutomationRun run;
};

// Their fields, read and written through the record kit.
const record::Spec<AutomationDef>& record_spec(record::Tag<AutomationDef>);
const record::Spec<AutomationRunRecord>& record_spec(record::Tag<AutomationRunRecord>);
const record::Spec<AutomationRun>& record_spec(record::Tag<AutomationRun>);

// JSON forms, keys in their written order, absent values as null.
ojson to_json(const AutomationDef& d);
ojson to_json(const AutomationRunRecord& r);
ojson to_json(const AutomationRun& r);
ojson to_json(const Automation& a);

// The strict readers. Errors are the reader's description ("missing field
// `cron`", "duplicate field `id`", "invalid type: null, expected a boolean", a
// JSON syntax error...), without the file name. A file's records may also be
// arrays of their values in key order.
std::expected<std::vector<AutomationDef>, std::string> parse_defs(std::string_view text);
std::expected<AutomationRun, std::string> parse_run(std::string_view text);
// The page's `automation` argument: an object only; the run half is checked.
std::expected<Automation, std::string> automation_from_json(const json& v);

// "automation-runs/<id>.json", relative to ~/.zudozudevu; every character other
// than an ASCII letter, digit or "-" becomes one "_", so the name stays in that
// folder whatever the id holds.
std::string run_file(std::string_view id);

// automations.json; a missing or blank file is the empty list. Errors: "HOME not
// set", "read automations.json: {}", "automations.json malformed: {}".
std::expected<std::vector<AutomationDef>, std::string> load_defs();
std::expected<void, std::string> save_defs(const std::vector<AutomationDef>& defs);
// The run record; a missing or blank run file is the empty record. Errors as for
// load_defs, naming the run file ("automation-runs/{}.json malformed: {}").
std::expected<AutomationRun, std::string> read_run(std::string_view id);
// Never fails: an unreadable run file shows as the empty record.
AutomationRun load_run(std::string_view id);
// Writes the run file whole, unless it holds a record that cannot be read: that
// file stays for its owner to repair, and read_run's error is the answer.
std::expected<void, std::string> save_run(std::string_view id, const AutomationRun& run);
// Every definition in file order joined with its run record.
std::expected<std::vector<Automation>, std::string> load_automations();

// Says on standard error why automations.json cannot be read, once for each
// state of the file (its size, time and identity): a reader that runs every
// minute does not repeat itself, and a new fault after an edit is said again.
class DefsFaultNotice {
 public:
  void say(const std::string& error);

 private:
  std::string said_;
};

// Held across every read-change-write of automations.json by the application,
// so saves, deletes and a run switching itself off never undo each other.
// Guards no data of its own; never held across a child process.
std::mutex& defs_write_lock();

// Times written on the records: UTC, "+00:00", a fraction of 3, 6 or 9 digits
// only when it is not zero.
std::string time_text(std::chrono::system_clock::time_point t);
std::string now_text();

}  // namespace automations
