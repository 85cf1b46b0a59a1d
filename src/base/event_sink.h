// Where native events go: the desktop shell's bridge in the application, a
// recording sink in tests.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Emits a named event; safe to call from any thread.
  virtual void emit(const std::string& name, const ojson& payload) = 0;
};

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
