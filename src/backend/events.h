// The one event model both agent programs' output is turned into, and the parser
// interface that produces it. Kept free of the rest of the core (only the JSON
// library and the text helpers) so the parsers can be built on their own, for
// instance into fuzzing programs.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace backend {

namespace ev {
struct SessionInit {
  std::string session_id;
  bool operator==(const SessionInit&) const = default;
};
struct TextStart {
  bool operator==(const TextStart&) const = default;
};
struct TextDelta {
  std::string text;
  bool operator==(const TextDelta&) const = default;
};
struct ThinkingStart {
  bool operator==(const ThinkingStart&) const = default;
};
struct ThinkingDelta {
  std::string text;
  bool operator==(const ThinkingDelta&) const = default;
};
struct ThinkingStop {
  bool operator==(const ThinkingStop&) const = default;
};
struct ToolStart {
  std::string id;
  std::string name;
  nlohmann::ordered_json input;  // any JSON value, as the agent gave it
  bool operator==(const ToolStart&) const = default;
};
struct ToolInputDelta {
  std::string id;
  std::string partial_json;
  bool operator==(const ToolInputDelta&) const = default;
};
struct ToolInputStop {
  std::string id;
  bool operator==(const ToolInputStop&) const = default;
};
struct ToolResult {
  std::string id;
  std::string output;
  bool is_error = false;
  bool operator==(const ToolResult&) const = default;
};
struct TurnComplete {
  bool operator==(const TurnComplete&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace ev

// One streamed agent event. The alternatives stand in the order of their `type`
// names below; an event owns its texts and its JSON input.
using AgentEvent =
    std::variant<ev::SessionInit, ev::TextStart, ev::TextDelta, ev::ThinkingStart, ev::ThinkingDelta, ev::ThinkingStop,
                 ev::ToolStart, ev::ToolInputDelta, ev::ToolInputStop, ev::ToolResult, ev::TurnComplete, ev::Error>;

// The snake_case `type` of an event ("text_delta", ...).
std::string_view event_type(const AgentEvent& e);
// JSON form for the page: {"type": ..., then the fields in declared order}.
nlohmann::ordered_json to_json(const AgentEvent& e);

template <class T>
bool is(const AgentEvent& e) {
  return std::holds_alternative<T>(e);
}

// The agent program says it is retrying a request to its model service (Claude
// Code's "api_retry" lines). Not an event of the conversation and never an error
// by itself: news for whoever waits on the turn.
struct RetryNotice {
  int64_t attempt = 0;
  int64_t max_retries = 0;
  std::optional<int64_t> error_status;  // the service's HTTP status; none when it was not reached
  std::string error;                    // the program's word for the cause ("overloaded", "unknown", ...)
  std::optional<int64_t> retry_delay_ms;
  bool operator==(const RetryNotice&) const = default;

  // The service refused the sign-in (status 401 or "authentication_failed"):
  // retrying cannot help.
  bool auth_failure() const;
};

// {"attempt", "max_retries", "error_status" (null when absent), "error",
// "retry_delay_ms" (null when absent)}
nlohmann::ordered_json to_json(const RetryNotice& n);

// Turns one output line (without its line end) into the events it completes.
// Never fails; keeps whatever state it needs between lines. One parser serves one
// run of one agent program and is used from one task at a time.
class EventParser {
 public:
  virtual ~EventParser() = default;
  virtual std::vector<AgentEvent> push(std::string_view line) = 0;
  // The retry notice of the line pushed last, handed out once. Default: none.
  virtual std::optional<RetryNotice> take_retry_notice() { return std::nullopt; }
};

}  // namespace backend
