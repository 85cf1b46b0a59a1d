#include "backend/stderr_reason.h"

#include <cctype>

#include "base/text.h"

namespace backend {

namespace {

// A log line of the kind that tells how things go, not what went wrong:
// "2026-01-01T10:00:00.000000Z  INFO codex_app_server: listening on stdio".
bool routine_log(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos || sp == 0 || !std::isdigit(static_cast<unsigned char>(line[0]))) return false;
  std::string_view rest = text::trim_start(line.substr(sp));
  for (std::string_view level : {"INFO ", "DEBUG ", "TRACE "})
    if (rest.starts_with(level)) return true;
  return false;
}

}  // namespace

void StderrReason::add(std::string_view raw) {
  // Only a line's head can end up in a message; a huge line costs no more.
  std::string clean = text::strip_ansi(text::utf8_lossy(raw.substr(0, 16 * kChars)));
  std::string_view line = text::trim(clean);
  if (line.empty()) return;
  // A stack frame says where, not why; the reason stands above the frames.
  bool indented = clean[0] == ' ' || clean[0] == '\t';
  if (indented && line.starts_with("at ")) return;
  if (routine_log(line)) return;
  lines_.push_back(text::shorten(line, kChars));
  if (lines_.size() > kLines) lines_.pop_front();
}

std::string StderrReason::text() const {
  size_t first = 0;
  size_t total = 0;
  for (const auto& l : lines_) total += text::char_count(l);
  total += lines_.empty() ? 0 : lines_.size() - 1;  // the line feeds
  while (total > kChars && lines_.size() - first > 1) {
    total -= text::char_count(lines_[first]) + 1;
    ++first;
  }
  std::string out;
  for (size_t i = first; i < lines_.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines_[i];
  }
  return text::shorten(out, kChars);
}

std::string stderr_reason(std::string_view output) {
  StderrReason r;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    r.add(output.substr(0, nl));
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
  }
  return r.text();
}

}  // namespace backend
