// Identifiers, hashes and encodings (OpenSSL).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ids {
// Version 4 UUID, hyphenated lower case.
std::string uuid_v4();
// Version 4 UUID as 32 lower-case hex digits without hyphens.
std::string uuid_v4_simple();
std::string random_bytes(size_t n);
std::string hex(std::string_view bytes);
std::string sha256(std::string_view data);  // raw 32 bytes
std::string sha256_hex(std::string_view data);
std::string base64(std::string_view data);  // standard alphabet, padded
std::optional<std::string> base64_decode(std::string_view text);
// Constant-time comparison for secrets.
bool equal_ct(std::string_view a, std::string_view b);
}  // namespace ids
