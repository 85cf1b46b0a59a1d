// Diagnostics: one line on standard error per call, with a bracketed tag. No
// levels, no log file. Never pass a secret.
#pragma once
#include <string_view>

namespace logging {
// Writes "[tag] message\n" atomically with respect to other log lines.
void line(std::string_view tag, std::string_view message);
// Writes the message as it stands (it carries its own tag).
void raw(std::string_view message);
}  // namespace logging
