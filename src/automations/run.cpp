#include "automations/run.h"

#include <filesystem>
#include <mutex>
#include <set>

#include "automations/protocol.h"
#include "backend/stderr_reason.h"
#include "base/text.h"
#include "chat/agent.h"
#include "core/settings.h"

namespace automations {

namespace {

using Fail = std::unexpected<std::string>;

// The ids whose run is in progress in this application; the lock is held for
// one check-and-insert or one removal only.
struct InFlight {
  std::mutex m;
  std::set<std::string> ids;
};

class InFlightGuard {
 public:
  InFlightGuard(InFlight& in_flight, std::string id) : in_flight_(in_flight), id_(std::move(id)) {}
  ~InFlightGuard() {
    std::lock_guard lk(in_flight_.m);
    in_flight_.ids.erase(id_);
  }
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;

 private:
  InFlight& in_flight_;
  std::string id_;
};

struct NotifierState {
  std::mutex m;
  std::shared_ptr<platform::Notifier> notifier;
};

std::shared_ptr<platform::Notifier> notifier_of(core::App& app) {
  auto& st = app.state<NotifierState>();
  std::lock_guard lk(st.m);
  if (!st.notifier) st.notifier = platform::desktop_notifier(app.ctx().os);
  return st.notifier;
}

void announce(core::App& app, const std::string& id, const char* status) {
  ojson payload = ojson::object();
  payload["id"] = id;
  payload["status"] = status;
  try {
    app.emit(kAutomationEvent, payload);
  } catch (...) {
    // A lost event is not the run's failure.
  }
}

// Ends the record as failed with a message kept whole.
void record_error(AutomationRun& rec, const std::string& message) {
  std::string at = now_text();
  rec.last_status = "error";
  rec.last_output = message;
  push_recent_run(rec.recent_runs, at, "error", message);
  rec.last_run = at;
}

}  // namespace

void push_recent_run(std::vector<AutomationRunRecord>& runs, std::string at, std::string status, std::string output) {
  runs.push_back(AutomationRunRecord{std::move(at), std::move(status), std::move(output)});
  if (runs.size() > kMaxRecentRuns) runs.erase(runs.begin(), runs.end() - kMaxRecentRuns);
}

std::expected<void, std::string> set_enabled(const std::string& id, bool enabled) {
  std::lock_guard lk(defs_write_lock());
  auto defs = load_defs();
  if (!defs) return Fail(defs.error());
  for (auto& d : *defs) {
    if (d.id != id) continue;
    d.enabled = enabled;
    return save_defs(*defs);
  }
  return {};
}

void set_notifier(core::App& app, std::shared_ptr<platform::Notifier> notifier) {
  auto& st = app.state<NotifierState>();
  std::lock_guard lk(st.m);
  st.notifier = std::move(notifier);
}

std::expected<void, std::string> run_automation_internal(core::App& app, const std::string& id) {
  auto& in_flight = app.state<InFlight>();
  {
    std::lock_guard lk(in_flight.m);
    if (!in_flight.ids.insert(id).second)
      return Fail("automation " + id + " already running — skipping duplicate fire");
  }
  InFlightGuard guard(in_flight, id);

  // The definition as it is now is the definition of the whole run; `enabled` is
  // not consulted (a paused automation runs when asked to).
  auto defs = load_defs();
  if (!defs) return Fail(defs.error());
  const AutomationDef* found = nullptr;
  for (auto& d : *defs)
    if (d.id == id) {
      found = &d;
      break;
    }
  if (!found) return Fail("automation " + id + " not found");
  const AutomationDef def = *found;

  // A run file that cannot be read is not replaced: the session it names could
  // not be continued, nor the run's outcome kept.
  auto read = read_run(id);
  if (!read) return Fail(read.error());
  AutomationRun rec = std::move(*read);
  rec.last_run = now_text();
  rec.last_status = "running";
  (void)save_run(id, rec);
  announce(app, id, "running");

  std::string prompt = def.body + std::string(AUTOMATION_PROTOCOL);
  std::error_code ec;
  std::filesystem::create_directories(agent::agent_cwd(), ec);  // a failure shows at the start of the agent

  // A session id that could pass for an option is refused here too.
  auto cmd = agent::build_resumable(def.backend, prompt, rec.session_id);
  std::expected<proc::Output, std::string> out = Fail(cmd ? std::string() : cmd.error());
  // The agent runs as a streamed child: what it starts ends with the run, and with the application.
  if (cmd) out = agent::run_collect(*cmd, app.ctx().automation_run_limit);
  if (out && out->timed_out) out = Fail(std::string(kTimeoutText));
  if (!out) {
    record_error(rec, "spawn failed: " + out.error());
  } else {
    std::string stdout_text = text::utf8_lossy(out->out);
    std::string stderr_text = text::utf8_lossy(out->err);
    auto extracted = agent::extract_reply(def.backend, stdout_text);
    std::string reply = extracted ? std::move(*extracted) : std::string();
    bool succeeded = out->status.success();

    if (!rec.session_id) rec.session_id = agent::extract_session_id(def.backend, stdout_text);

    bool disable_failed = false;
    if (succeeded && wants_disable(reply)) {
      if (auto r = set_enabled(id, false); !r) {
        record_error(rec, "completed, but failed to disable automation: " + r.error());
        disable_failed = true;
      }
    }
    if (!disable_failed) {
      if (succeeded && settings::load_settings().notifications_enabled) {
        auto notifier = notifier_of(app);
        for (auto& n : parse_notify(reply)) (void)notifier->notify(n.title, n.body);  // one failure stops no other
      }
      const std::string output = text::trim(reply).empty() ? backend::stderr_reason(stderr_text) : reply;
      std::string kept = text::take_chars(strip_sentinels(output), kMaxOutputChars);
      std::string status = succeeded ? "success" : "error";
      std::string at = now_text();
      rec.last_status = status;
      rec.last_output = kept;
      push_recent_run(rec.recent_runs, at, status, kept);
      rec.last_run = at;
    }
  }

  (void)save_run(id, rec);
  announce(app, id, "done");
  return {};
}

}  // namespace automations
