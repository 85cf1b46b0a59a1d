/*
 * Turns Claude Code's output into agent events, one line per call. push() parses the line and
 * branches on its `type`: whole-line facts such as the session id, a failed result or tool results
 * become events there, while stream events go on to ClaudeStream::event. That function keeps the
 * kind and tool id of the open content block in the parser between calls, so lines must be pushed
 * in the order they were written. A retry notice is no event: it is held aside until it is taken
 * or the next push.
 */
#include "backend/claude_parser.h"

#include "backend/json_read.h"

namespace backend {

namespace {

using jr::Element;
using jr::Object;
using jr::ojson;
using sjson = nlohmann::json;  // sorted keys, for values written out as text

std::string compact_sorted(Element v) {
  // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
  // would throw.
  return sjson(jr::to_ojson(v)).dump(-1, ' ', false, sjson::error_handler_t::replace);
}

// The text of a tool result's `content`.
std::string tool_output(std::optional<Element> content) {
  if (!content || content->is_null()) return {};
  if (auto s = jr::as_str(*content)) return std::string(*s);
  if (content->is_array()) {
    std::string out;
    // A flag rather than a test of `out` being empty, so an empty first entry keeps its line: ["",
    // "a"] gives "\na".
    bool first = true;
    for (Element entry : simdjson::dom::array(*content)) {
      if (!first) out += '\n';
      first = false;
      if (auto s = jr::as_str(entry)) {
        out += *s;
      } else if (auto t = jr::as_object(entry).and_then([](Object o) { return jr::str(o, "text"); })) {
        out += *t;
      } else {
        out += compact_sorted(entry);
      }
    }
    return out;
  }
  // Booleans, numbers and objects: the multi-line form, keys in ascending order.
  return sjson(jr::to_ojson(*content)).dump(2, ' ', false, sjson::error_handler_t::replace);
}

// The message of a failed result: `error`, else `result`, else the texts of an
// `errors` list (how a failed `--resume` reports itself), else a generic one.
std::string result_error(Object line) {
  if (auto e = jr::str(line, "error")) return std::string(*e);
  if (auto r = jr::str(line, "result")) return std::string(*r);
  simdjson::dom::array errs;
  if (auto m = jr::member(line, "errors"); m && !m->get(errs)) {
    std::string joined;
    for (Element e : errs) {
      auto s = jr::as_str(e);
      if (!s) continue;
      // Empty strings at the front add no blank line, and entries that are not strings are
      // skipped: ["", "a", 3, "b"] gives "a\nb".
      if (!joined.empty()) joined += '\n';
      joined += *s;
    }
    if (!joined.empty()) return joined;
  }
  return "claude returned an error";
}

// Nothing when the member is absent or does not fit a signed 64-bit integer; get() returns an
// error code, which is true on failure.
std::optional<int64_t> int_member(Object o, std::string_view key) {
  int64_t v = 0;
  auto m = jr::member(o, key);
  if (!m || m->get(v)) return std::nullopt;
  return v;
}

RetryNotice retry_notice(Object line) {
  RetryNotice n;
  // A missing count becomes 0, whereas a missing status or delay stays empty, so those two can be
  // told apart from a real 0.
  n.attempt = int_member(line, "attempt").value_or(0);
  n.max_retries = int_member(line, "max_retries").value_or(0);
  n.error_status = int_member(line, "error_status");
  n.error = jr::str_or(line, "error");
  n.retry_delay_ms = int_member(line, "retry_delay_ms");
  return n;
}

}  // namespace

// Stream events change the open block, so they get the parser's state.
struct ClaudeStream {
  static void event(ClaudeParser& p, jr::Object event, std::vector<AgentEvent>& out);
};

// Constructor and destructor are defined here because the header only forward-declares LineParser,
// and the unique_ptr needs the complete type to delete it.
ClaudeParser::ClaudeParser() : lines_(std::make_unique<jr::LineParser>()) {}
ClaudeParser::~ClaudeParser() = default;

std::vector<AgentEvent> ClaudeParser::push(std::string_view raw) {
  std::vector<AgentEvent> out;
  // Cleared before parsing, so a notice lasts for one line at most, even when the next line is
  // unreadable.
  retry_.reset();
  auto line = lines_->object(raw);
  if (!line) return out;
  auto type = jr::str(*line, "type");
  if (!type) return out;

  if (*type == "stream_event") {
    if (auto event = jr::object_member(*line, "event")) ClaudeStream::event(*this, *event, out);
  } else if (*type == "system") {
    auto sid = jr::str(*line, "session_id");
    auto subtype = jr::str(*line, "subtype");
    if (jr::equals(subtype, "init") && sid) out.push_back(ev::SessionInit{std::string(*sid)});
    else if (jr::equals(subtype, "api_retry")) retry_ = retry_notice(*line);
  } else if (*type == "result") {
    if (jr::is_true(*line, "is_error")) out.push_back(ev::Error{result_error(*line)});
  } else if (*type == "user") {
    simdjson::dom::array content;
    auto c = jr::at(*line, "/message/content");
    // Content that is not an array, such as a plain string, holds no tool results and gives no
    // events.
    if (!c || c->get(content)) return out;
    for (Element el : content) {
      auto o = jr::as_object(el);
      if (!o || !jr::equals(jr::str(*o, "type"), "tool_result")) continue;
      out.push_back(ev::ToolResult{jr::str_or(*o, "tool_use_id"), tool_output(jr::member(*o, "content")),
                                   jr::is_true(*o, "is_error")});
    }
  }
  return out;
}

void ClaudeStream::event(ClaudeParser& p, jr::Object event, std::vector<AgentEvent>& out) {
  auto& open_ = p.open_;
  auto& tool_id_ = p.tool_id_;
  using OpenBlock = ClaudeParser::OpenBlock;
  auto et = jr::str(event, "type");
  if (!et) return;

  if (*et == "content_block_delta") {
    auto delta = jr::object_member(event, "delta");
    auto dt = delta ? jr::str(*delta, "type") : std::nullopt;
    if (!dt) return;
    if (*dt == "text_delta") {
      out.push_back(ev::TextDelta{jr::str_or(*delta, "text")});
    } else if (*dt == "thinking_delta") {
      // The text sits under a member named after the delta's kind, here "thinking" rather than
      // "text".
      out.push_back(ev::ThinkingDelta{jr::str_or(*delta, "thinking")});
    } else if (*dt == "input_json_delta" && open_ == OpenBlock::ToolUse) {
      // The event takes its id from the block's start. Input JSON outside a tool-use block has no
      // id to belong to and is dropped.
      out.push_back(ev::ToolInputDelta{tool_id_, jr::str_or(*delta, "partial_json")});
    }
  } else if (*et == "content_block_start") {
    auto block = jr::object_member(event, "content_block");
    auto bt = block ? jr::str(*block, "type") : std::nullopt;
    if (!bt) return;
    if (*bt == "text") {
      out.push_back(ev::TextStart{});
      open_ = OpenBlock::Text;
    } else if (*bt == "thinking") {
      out.push_back(ev::ThinkingStart{});
      open_ = OpenBlock::Thinking;
    } else if (*bt == "tool_use") {
      auto input = jr::member(*block, "input");
      // The input sent at the start is passed on as it stands; the pieces that follow are
      // forwarded separately and not merged into it.
      ev::ToolStart s{jr::str_or(*block, "id"), jr::str_or(*block, "name"),
                      input ? jr::to_ojson(*input) : ojson::object()};
      // Copied before `s` is moved into the list below.
      tool_id_ = s.id;
      open_ = OpenBlock::ToolUse;
      out.push_back(std::move(s));
    }
  } else if (*et == "content_block_stop") {
    // A text block ends without an event. For a tool block with id "t1", the start, each input
    // delta and this stop all carry "t1".
    if (open_ == OpenBlock::ToolUse) out.push_back(ev::ToolInputStop{tool_id_});
    else if (open_ == OpenBlock::Thinking) out.push_back(ev::ThinkingStop{});
    open_ = OpenBlock::None;
    tool_id_.clear();
  }
}

}  // namespace backend
