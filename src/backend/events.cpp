/*
 * Writes agent events and retry notices as JSON objects whose members keep the order in which they
 * are set. For an event, event_type supplies the `type` member and a visit over the variant adds
 * the members of the event it holds.
 */
#include "backend/events.h"

#include <utility>

namespace backend {

namespace {
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
// Lets the compiler deduce the types from the lambdas given, which have no names that could be
// written out.
template <class... F>
overloaded(F...) -> overloaded<F...>;
}  // namespace

std::string_view event_type(const AgentEvent& e) {
  // Indexed by the variant's position, so the names must stand in the order of AgentEvent's
  // alternatives. The assertion below catches a differing count but not a swapped order.
  static constexpr std::string_view names[] = {
      "session_init", "text_start",       "text_delta",      "thinking_start", "thinking_delta", "thinking_stop",
      "tool_start",   "tool_input_delta", "tool_input_stop", "tool_result",    "turn_complete",  "error",
  };
  static_assert(std::size(names) == std::variant_size_v<AgentEvent>);
  return names[e.index()];
}

nlohmann::ordered_json to_json(const AgentEvent& e) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["type"] = event_type(e);
  // The last, generic lambda takes the events without a lambda of their own, which are written
  // with `type` alone. A new event with data therefore compiles without one, but its data is left
  // out.
  std::visit(overloaded{
                 [&](const ev::SessionInit& v) { o["session_id"] = v.session_id; },
                 [&](const ev::TextDelta& v) { o["text"] = v.text; },
                 [&](const ev::ThinkingDelta& v) { o["text"] = v.text; },
                 [&](const ev::ToolStart& v) {
                   o["id"] = v.id;
                   o["name"] = v.name;
                   o["input"] = v.input;
                 },
                 [&](const ev::ToolInputDelta& v) {
                   o["id"] = v.id;
                   o["partial_json"] = v.partial_json;
                 },
                 [&](const ev::ToolInputStop& v) { o["id"] = v.id; },
                 [&](const ev::ToolResult& v) {
                   o["id"] = v.id;
                   o["output"] = v.output;
                   o["is_error"] = v.is_error;
                 },
                 [&](const ev::Error& v) { o["message"] = v.message; },
                 [](const auto&) {},
             },
             e);
  return o;
}

// Either sign is enough: status 401, or the error name when the status is missing or different.
bool RetryNotice::auth_failure() const { return error_status == 401 || error == "authentication_failed"; }

nlohmann::ordered_json to_json(const RetryNotice& n) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["attempt"] = n.attempt;
  o["max_retries"] = n.max_retries;
  // A missing status is written as null, not left out, so the object has the same members each
  // time; the retry delay below works alike.
  o["error_status"] = n.error_status ? nlohmann::ordered_json(*n.error_status) : nlohmann::ordered_json(nullptr);
  o["error"] = n.error;
  o["retry_delay_ms"] = n.retry_delay_ms ? nlohmann::ordered_json(*n.retry_delay_ms) : nlohmann::ordered_json(nullptr);
  return o;
}

}  // namespace backend
