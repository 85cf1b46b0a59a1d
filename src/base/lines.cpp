/*
 * Splits what it reads from a descriptor into lines, buffering bytes until a line is complete. The
 * descriptor is borrowed and not closed here.
 */
#include "base/lines.h"

#include <unistd.h>

#include <cerrno>

namespace lines {

std::optional<std::string> Reader::next() {
  while (true) {
    size_t nl = buf_.find('\n', start_);
    if (nl != std::string::npos) {
      size_t end = nl;
      if (end > start_ && buf_[end - 1] == '\r') --end;
      std::string line = buf_.substr(start_, end - start_);
      start_ = nl + 1;
      return line;
    }
    if (eof_) {
      // Input "a\n" ends after "a", with no extra empty line.
      if (start_ >= buf_.size()) return std::nullopt;
      std::string line = buf_.substr(start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buf_.clear();
      start_ = 0;
      return line;
    }
    // Compact before reading more so the buffer holds at most one partial line.
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    size_t old = buf_.size();
    buf_.resize(old + 65536);
    ssize_t n;
    do {
      n = ::read(fd_, buf_.data() + old, 65536);
    } while (n < 0 && errno == EINTR);
    // A read error counts as end of input; the partial line already buffered is still returned on
    // the next pass.
    if (n <= 0) {
      buf_.resize(old);
      eof_ = true;
    } else {
      buf_.resize(old + static_cast<size_t>(n));
    }
  }
}

}  // namespace lines
