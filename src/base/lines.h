// Reading a file descriptor line by line.
#pragma once
#include <optional>
#include <string>

namespace lines {

// Reads an fd line by line: LF ends a line, a CR right before it is dropped, a last
// line without LF counts. Lines may be longer than any buffer.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // The next line's raw bytes, or nullopt at end of input (or on a read error).
  std::optional<std::string> next();

 private:
  int fd_;
  std::string buf_;
  size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace lines
