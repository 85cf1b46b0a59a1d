/*
 * Builds each message as one complete string and writes it to standard error under a process-wide
 * lock.
 */
#include "base/logging.h"

#include <unistd.h>

#include <mutex>
#include <string>

namespace logging {

namespace {
std::mutex g_m;
void write_all(const std::string& s) {
  std::lock_guard lk(g_m);
  const char* p = s.data();
  size_t left = s.size();
  // A write may take only part of the text, so the rest is retried; on failure it is dropped.
  while (left) {
    ssize_t n = ::write(2, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

void line(std::string_view tag, std::string_view message) {
  std::string s;
  s.reserve(tag.size() + message.size() + 4);
  s += '[';
  s += tag;
  s += "] ";
  s += message;
  s += '\n';
  write_all(s);
}

void raw(std::string_view message) {
  std::string s(message);
  s += '\n';
  write_all(s);
}

}  // namespace logging
