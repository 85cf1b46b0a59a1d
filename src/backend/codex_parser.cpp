/*
 * Turns Codex's JSON lines, one at a time, into agent events. push parses a line and picks a path:
 * one with a `method` member goes to notification, one with a string `type` to exec_event, and
 * other lines give no events. Both paths pass items on to the same item_started and
 * item_completed. These share the tables kept between calls: a start records the item's id, and
 * the completion looks it up to choose between closing the item and sending it whole. Lines must
 * therefore be pushed to one parser in the order they arrived.
 */
#include "backend/codex_parser.h"

#include <cstdint>
#include <limits>

#include "backend/json_read.h"

namespace backend {

using jr::Element;
using jr::Object;
using jr::ojson;

namespace {

// The delta text of a streaming notification: the first string of `delta`,
// `text`, `content`.
std::optional<std::string> text_delta(Object obj) {
  // The order of the keys is the priority: a string `delta` wins even when `text` is there too.
  for (const char* key : {"delta", "text", "content"})
    if (auto s = jr::str(obj, key)) return std::string(*s);
  return std::nullopt;
}

// The id of an item or notification: the first string of `id`, `itemId`,
// `/item/id`.
std::optional<std::string> item_id(Object obj) {
  if (auto s = jr::str(obj, "id")) return std::string(*s);
  if (auto s = jr::str(obj, "itemId")) return std::string(*s);
  if (auto s = jr::str_at(obj, "/item/id")) return std::string(*s);
  return std::nullopt;
}

// A shell that wraps a command: bash, zsh or sh by name, or by an absolute path
// ending in one of them (the real program writes /usr/bin/bash).
bool is_wrapping_shell(std::string_view sh) {
  // Only an absolute path is cut to its last part, so "/usr/bin/bash" becomes "bash"; a relative
  // "bin/bash" stays whole and does not match.
  if (sh.starts_with('/')) sh = sh.substr(sh.rfind('/') + 1);
  return sh == "bash" || sh == "zsh" || sh == "sh";
}

bool is_script_flag(std::string_view flag) { return flag == "-lc" || flag == "-c"; }

// The text shown as a command item's command.
std::string unwrap_command(std::optional<Element> command) {
  if (!command) return {};
  if (auto str = jr::as_str(*command)) {
    std::string_view s = *str;
    // "<shell> -lc '<script>'" or "<shell> -c \"<script>\""
    size_t sp1 = s.find(' ');
    // Without a first space there is no second one to look for, and npos carries over so that the
    // text is returned as it is.
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : s.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos && is_wrapping_shell(s.substr(0, sp1)) &&
        is_script_flag(s.substr(sp1 + 1, sp2 - sp1 - 1))) {
      // For `/usr/bin/bash -lc 'ls -la'` the spaces are at 13 and 17, so the rest is `'ls -la'`
      // and the result `ls -la`. The rest must begin and end with the same quote; a lone quote
      // character is not a pair, hence the minimum size of 2. Escapes inside the quotes are left
      // as they stand.
      std::string_view rest = s.substr(sp2 + 1);
      if (rest.size() >= 2 && rest.front() == rest.back() && (rest.front() == '\'' || rest.front() == '"'))
        return std::string(rest.substr(1, rest.size() - 2));
    }
    return std::string(s);
  }
  simdjson::dom::array a;
  // get returns an error code, so a command that is neither a string nor an array gives an empty
  // text.
  if (command->get(a)) return {};
  // The size check makes the three unchecked element reads below valid.
  if (a.size() == 3) {
    auto sh = jr::as_str(a.at(0).value_unsafe());
    auto flag = jr::as_str(a.at(1).value_unsafe());
    auto script = jr::as_str(a.at(2).value_unsafe());
    if (sh && flag && script && is_wrapping_shell(*sh) && is_script_flag(*flag)) return std::string(*script);
  }
  // Other arrays are joined with single spaces and no quoting, skipping elements that are not
  // strings: ["git","commit","-m","a b"] shows as git commit -m a b.
  std::string joined;
  bool first = true;
  for (Element e : a) {
    auto s = jr::as_str(e);
    if (!s) continue;
    if (!first) joined += ' ';
    first = false;
    joined += *s;
  }
  return joined;
}

std::optional<int64_t> exit_code(Object item, std::string_view key) {
  auto v = jr::member(item, key);
  if (!v) return std::nullopt;
  int64_t i;
  if (!v->get(i)) return i;  // an unsigned value above the signed range does not convert
  return std::nullopt;
}

// Used by both item handlers, so a command looks the same whether its start or only its completion
// was seen.
ev::ToolStart shell_start(const std::string& id, Object item) {
  ojson input = ojson::object();
  input["command"] = unwrap_command(jr::member(item, "command"));
  return ev::ToolStart{id, "shell", std::move(input)};
}

// Declared ahead because push, a member defined outside the unnamed namespace, calls into these
// handlers before their definitions.
void item_started(CodexParser::Tables& t, Object msg, std::vector<AgentEvent>& out);
void item_completed(CodexParser::Tables& t, Object msg, std::vector<AgentEvent>& out);
void notification(CodexParser::Tables& t, std::string_view method, std::optional<Object> p,
                  std::vector<AgentEvent>& out);
void exec_event(CodexParser::Tables& t, std::string_view type, Object event, std::vector<AgentEvent>& out);

}  // namespace

CodexParser::CodexParser() : lines_(std::make_unique<jr::LineParser>()) {}
// Defined here, not in the header, because the header only declares LineParser and unique_ptr
// needs the complete type to delete it.
CodexParser::~CodexParser() = default;

std::vector<AgentEvent> CodexParser::push(std::string_view raw) {
  std::vector<AgentEvent> out;
  auto msg = lines_->object(raw);
  if (!msg) return out;
  if (auto method = jr::member(*msg, "method")) {
    auto name = jr::as_str(*method);
    // A `method` that is not a string ends the line here; it is not tried as an exec event.
    if (!name) return out;
    // The handler reads `params`, or the whole notification when there is none
    // (a `params` that is not an object has nothing to read).
    auto params = jr::member(*msg, "params");
    notification(t_, *name, params ? jr::as_object(*params) : msg, out);
    return out;
  }
  if (auto type = jr::str(*msg, "type")) exec_event(t_, *type, *msg, out);
  return out;
}

namespace {

void notification(CodexParser::Tables& t, std::string_view method, std::optional<Object> p,
                  std::vector<AgentEvent>& out) {
  // This and the error case come before the check for `p`, so a turn's end or error is still
  // reported when `params` is not an object.
  if (method == "turn/completed") {
    out.push_back(ev::TurnComplete{});
    return;
  }
  if (method == "error") {
    auto m = p ? jr::str(*p, "message") : std::nullopt;
    if (!m && p) m = jr::str_at(*p, "/error/message");
    out.push_back(ev::Error{std::string(m.value_or("codex app-server error"))});
    return;
  }
  if (!p) return;
  Object params = *p;
  if (method == "item/agentMessage/delta") {
    if (auto d = text_delta(params)) out.push_back(ev::TextDelta{std::move(*d)});
  } else if (method == "item/reasoning/textDelta" || method == "item/reasoning/summaryTextDelta") {
    if (auto d = text_delta(params)) out.push_back(ev::ThinkingDelta{std::move(*d)});
  } else if (method == "item/commandExecution/outputDelta") {
    auto id = item_id(params);
    auto d = text_delta(params);
    // Output pieces give no event of their own; they gather under the command's id until
    // item_completed takes them. A piece without an id or text is dropped.
    if (id && d) t.command_output[*id] += *d;
  } else if (method == "item/started") {
    item_started(t, params, out);
  } else if (method == "item/completed") {
    item_completed(t, params, out);
  } else if (method == "thread/started") {
    auto id = jr::str(params, "threadId");
    if (!id) id = jr::str_at(params, "/thread/id");
    if (id) out.push_back(ev::SessionInit{std::string(*id)});
  }
}

void exec_event(CodexParser::Tables& t, std::string_view type, Object event, std::vector<AgentEvent>& out) {
  if (type == "item.started") {
    // The whole event is passed, since in this format `item` sits at the top level and not inside
    // `params`.
    item_started(t, event, out);
  } else if (type == "item.completed") {
    item_completed(t, event, out);
  } else if (type == "thread.started") {
    if (auto id = jr::str(event, "thread_id")) out.push_back(ev::SessionInit{std::string(*id)});
  } else if (type == "turn.completed") {
    out.push_back(ev::TurnComplete{});
  } else if (type == "turn.failed") {
    // A failed turn's own message; without it the turn would only show as a
    // bare non-zero exit.
    out.push_back(ev::Error{std::string(jr::str_at(event, "/error/message").value_or("codex turn failed"))});
  }
  // Top-level "error" lines are left alone: Codex writes its transient
  // reconnect notices that way, and they neither end nor fail the turn.
}

void item_started(CodexParser::Tables& t, Object msg, std::vector<AgentEvent>& out) {
  auto item = jr::object_member(msg, "item");
  auto type = item ? jr::str(*item, "type") : std::nullopt;
  if (!type) return;
  // Items without an id share the empty string as their key in the tables.
  std::string id = item_id(*item).value_or("");
  if (*type == "reasoning") {
    t.started_reasoning.insert(id);
    out.push_back(ev::ThinkingStart{});
  } else if (*type == "agentMessage") {
    // Only this spelling is announced at its start. An "agent_message" start is passed over, and
    // its completion then sends the start and the text together.
    t.started_messages.insert(id);
    out.push_back(ev::TextStart{});
  } else if (*type == "commandExecution" || *type == "command_execution") {
    t.started_commands.insert(id);
    out.push_back(shell_start(id, *item));
    out.push_back(ev::ToolInputStop{id});
  }
}

void item_completed(CodexParser::Tables& t, Object msg, std::vector<AgentEvent>& out) {
  auto item = jr::object_member(msg, "item");
  auto type = item ? jr::str(*item, "type") : std::nullopt;
  if (!type) return;
  std::string id = item_id(*item).value_or("");
  if (*type == "reasoning") {
    // erase returns 1 when the start was seen: the block is already open and needs only its stop.
    // Otherwise the text, or else the summary, is sent as a full start, delta and stop, and
    // nothing is sent when both are missing or empty.
    if (t.started_reasoning.erase(id)) {
      out.push_back(ev::ThinkingStop{});
      return;
    }
    auto t = jr::str(*item, "text");
    if (!t) t = jr::str(*item, "summary");
    if (!t || t->empty()) return;
    out.push_back(ev::ThinkingStart{});
    out.push_back(ev::ThinkingDelta{std::string(*t)});
    out.push_back(ev::ThinkingStop{});
  } else if (*type == "agentMessage" || *type == "agent_message") {
    if (t.started_messages.erase(id)) return;  // its text has already streamed
    std::string t = jr::str_or(*item, "text");
    if (t.empty()) return;
    out.push_back(ev::TextStart{});
    out.push_back(ev::TextDelta{std::move(t)});
  } else if (*type == "commandExecution" || *type == "command_execution") {
    std::optional<std::string> streamed;
    // The gathered output is taken out of the table even when the item brings its own, so no entry
    // outlives its command.
    if (auto it = t.command_output.find(id); it != t.command_output.end()) {
      streamed = std::move(it->second);
      t.command_output.erase(it);
    }
    std::string output;
    // The item's own aggregated output is preferred; the streamed pieces serve only when neither
    // spelling of it is there.
    if (auto s = jr::str(*item, "aggregated_output")) output = *s;
    else if (auto s2 = jr::str(*item, "aggregatedOutput")) output = *s2;
    else if (streamed) output = std::move(*streamed);
    auto code = exit_code(*item, "exit_code");
    if (!code) code = exit_code(*item, "exitCode");
    // insert reports true only for an id not seen before, so a completion without a start
    // announces the command first and its result always follows a ToolStart.
    if (t.started_commands.insert(id).second) {
      out.push_back(shell_start(id, *item));
      out.push_back(ev::ToolInputStop{id});
    }
    // A missing exit code does not count as an error: 0 or none gives false, 1 or -1 gives true.
    out.push_back(ev::ToolResult{id, std::move(output), code.has_value() && *code != 0});
  }
}

}  // namespace

}  // namespace backend
