// UTF-8 text helpers.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Replaces every invalid UTF-8 sequence with U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Trims Unicode White_Space at both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);
// Removes ANSI escape sequences (CSI and OSC) from a line.
std::string strip_ansi(std::string_view s);
// The first `max_chars` characters (code points) of valid UTF-8 text.
std::string take_chars(std::string_view s, size_t max_chars);
size_t char_count(std::string_view s);
// How much of a given value an error text repeats, in characters.
inline constexpr size_t kEchoChars = 100;
// Text for a message: at most `max_chars` characters, cut ones ending in "…".
// Invalid UTF-8 is replaced first.
std::string shorten(std::string_view s, size_t max_chars);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// A..Z made a..z; every other byte as it is (names, schemes, header fields).
std::string ascii_lower(std::string_view s);

}  // namespace text
