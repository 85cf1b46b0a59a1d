// Clock helpers: RFC 3339 UTC text, milliseconds and nanoseconds since the epoch.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace timeutil {
std::string rfc3339(std::chrono::system_clock::time_point t);   // "2026-12-17T04:09:15.123Z"
std::string now_rfc3339();
int64_t now_ms();
// Whole nanoseconds since the epoch, as decimal text; "0" before the epoch.
std::string now_nanos_text();
int64_t to_ms(std::chrono::system_clock::time_point t);
}  // namespace timeutil
