// Stands in for an agent program in the chat-turn benchmark: it writes Claude
// stream-json text deltas on standard output, each carrying the monotonic time
// (nanoseconds) at which it was written.
//   ZZ_STREAM_LINES  lines to write (default 10000)
//   ZZ_STREAM_GAP_US pause between lines in microseconds (default 100)
//   ZZ_STREAM_BYTES  when set, write this many bytes as fast as possible instead
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool write_all(const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left) {
    ssize_t n = ::write(1, p, left);
    if (n <= 0) return false;
    p += n;
    left -= size_t(n);
  }
  return true;
}

std::string line(int64_t stamp, const std::string& pad) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
         std::to_string(stamp) + pad + R"("}},"session_id":"4f0c6f4e-6a8e-4a38-9d0b-2f1f3c7d9b11"})" + "\n";
}
}  // namespace

int main() {
  const char* bytes = std::getenv("ZZ_STREAM_BYTES");
  if (bytes) {
    // Bulk: about 256-byte lines, written in 64 KiB batches.
    const long long total = std::atoll(bytes);
    const std::string pad(100, ' ');
    std::string batch;
    long long written = 0;
    while (written < total) {
      batch.clear();
      while (batch.size() < 65536) batch += line(now_ns(), pad);
      if (!write_all(batch)) return 1;
      written += static_cast<long long>(batch.size());
    }
    return 0;
  }
  const int lines = std::getenv("ZZ_STREAM_LINES") ? std::atoi(std::getenv("ZZ_STREAM_LINES")) : 10000;
  const int gap_us = std::getenv("ZZ_STREAM_GAP_US") ? std::atoi(std::getenv("ZZ_STREAM_GAP_US")) : 100;
  for (int i = 0; i < lines; ++i) {
    if (!write_all(line(now_ns(), ""))) return 1;
    if (gap_us > 0) usleep(static_cast<useconds_t>(gap_us));
  }
  return 0;
}
