/*
 * Stores emitted events in order and passes each to an optional hook, with one mutex guarding both
 * the list and the hook.
 */
#include "support/recording_sink.h"

namespace testenv {

void RecordingSink::emit(const std::string& name, const ojson& payload) {
  std::function<void(const Event&)> hook;
  Event ev{name, payload};
  {
    std::lock_guard lk(m_);
    events_.push_back(ev);
    // Copied so it can run after the unlock; it may then call events or clear without a deadlock.
    // A hook replaced meanwhile can still get this event.
    hook = hook_;
  }
  if (hook) hook(ev);
}

std::vector<RecordingSink::Event> RecordingSink::events() const {
  std::lock_guard lk(m_);
  return events_;
}

std::vector<RecordingSink::Event> RecordingSink::named(const std::string& name) const {
  std::lock_guard lk(m_);
  std::vector<Event> out;
  for (auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

void RecordingSink::clear() {
  std::lock_guard lk(m_);
  events_.clear();
}

void RecordingSink::on_emit(std::function<void(const Event&)> fn) {
  std::lock_guard lk(m_);
  hook_ = std::move(fn);
}

}  // namespace testenv
