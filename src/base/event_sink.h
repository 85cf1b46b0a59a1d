// Where native events go: the desktop shell's bridge in the application, a
// recording sink in tests (tests/support/recording_sink.h).
#pragma once
#include <string>

#include "base/json.h"

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Emits a named event; safe to call from any thread.
  virtual void emit(const std::string& name, const ojson& payload) = 0;
};
