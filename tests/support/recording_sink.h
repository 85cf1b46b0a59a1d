// An event sink for tests: keeps every event in order and can tell a test as
// each one arrives.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/event_sink.h"

namespace testenv {

class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    ojson payload;
  };
  void emit(const std::string& name, const ojson& payload) override;
  std::vector<Event> events() const;
  std::vector<Event> named(const std::string& name) const;
  void clear();
  // Called for each event as it is emitted (after recording).
  void on_emit(std::function<void(const Event&)> fn);

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
  std::function<void(const Event&)> hook_;
};

}  // namespace testenv
