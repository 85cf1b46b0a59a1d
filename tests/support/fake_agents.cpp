/*
 * Sets up PATH folders for agent tests, reads recorded arguments back, and builds stream-json
 * lines as text. The line builders nest: reply uses text_block and text_delta, which go through
 * block_start and delta, and those end in stream_event, which closes both open objects. parse_all
 * feeds lines to a parser and turns the events into strings through to_lines, so results can be
 * compared as plain text.
 */
#include "support/fake_agents.h"

#include "base/json.h"

namespace testenv {

namespace {
std::string make_fake_dir(const TempDir& d, std::initializer_list<std::string> names) {
  for (const auto& n : names) fs::create_symlink(fakes_dir() / n, d.path() / n);
  return d.path().string();
}
}  // namespace

// dir_ is declared before env_, so the folder exists when its path is made into PATH, and PATH's
// scope ends before the folder's does.
FakePath::FakePath(std::initializer_list<std::string> names) : env_("PATH", make_fake_dir(dir_, names)) {}

std::vector<std::string> recorded_args(const fs::path& file) {
  std::string all = read(file);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    // Each NUL ends one argument, so "a\0bc\0" gives {"a", "bc"} and two NULs in a row give an
    // empty argument. Bytes after the last NUL are dropped.
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> to_lines(const std::vector<backend::AgentEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(backend::to_json(e).dump());
  return out;
}

std::vector<std::string> parse_all(backend::EventParser& p, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    for (auto& s : to_lines(p.push(l))) out.push_back(std::move(s));
  return out;
}

namespace claude_lines {

namespace {
// The rest is pasted in after the index, so it must be empty or begin with a comma.
std::string stream_event(std::string_view type, int index, std::string_view rest) {
  return R"({"type":"stream_event","event":{"type":")" + std::string(type) + R"(","index":)" + std::to_string(index) +
         std::string(rest) + "}}";
}
}  // namespace

std::string init(std::string_view session_id) {
  return R"({"type":"system","subtype":"init","session_id":)" + json(std::string(session_id)).dump() + "}";
}
std::string block_start(int index, std::string_view block_json) {
  return stream_event("content_block_start", index, R"(,"content_block":)" + std::string(block_json));
}
std::string delta(int index, std::string_view delta_json) {
  return stream_event("content_block_delta", index, R"(,"delta":)" + std::string(delta_json));
}
std::string text_block(int index) { return block_start(index, R"({"type":"text","text":""})"); }
std::string text_delta(int index, std::string_view text) {
  // Escaped by hand: bytes that are not UTF-8 stay as they are, as a program
  // with a fault might write them.
  std::string quoted;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') quoted += {'\\', static_cast<char>(c)};
    else if (c == '\n') quoted += "\\n";
    else if (c == '\r') quoted += "\\r";
    else if (c < 0x20) quoted += "\\u00" + std::string{"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
    else quoted += static_cast<char>(c);
  }
  return delta(index, R"({"type":"text_delta","text":")" + quoted + R"("})");
}
std::string block_stop(int index) { return stream_event("content_block_stop", index, ""); }

std::string reply(std::string_view text, std::string_view session_id) {
  std::string out;
  for (auto& l : {init(session_id), text_block(0), text_delta(0, text), block_stop(0)}) out += l + "\n";
  return out;
}

}  // namespace claude_lines

}  // namespace testenv
