// Clock helpers: RFC 3339 UTC text, milliseconds and nanoseconds since the epoch.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace timeutil {
// UTC written "+00:00", with a fraction only when it is not zero (3, 6 or 9
// digits): "2025-03-01T09:00:00+00:00", "2025-03-01T09:00:00.123456+00:00".
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string now_rfc3339();
int64_t now_ms();
// Whole nanoseconds since the epoch, as decimal text; "0" before the epoch.
std::string now_nanos_text();
int64_t to_ms(std::chrono::system_clock::time_point t);
}  // namespace timeutil
