// The release manifest that the update endpoint serves, and the version
// numbers it carries.
//
//   {"version": "1.1.31", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// `name` stands in for a missing `version`; instead of `platforms` the manifest
// may carry `url` and `signature` at the top level. `signature` is the Base64
// of a minisign signature file.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace manifest {

// A semantic version: MAJOR.MINOR.PATCH, an optional "-" pre-release and
// "+" build part (a leading "v" is accepted).
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string text;              // as written, without a leading "v"
};
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 by semantic-version precedence (the build part is ignored).
int compare(const Version& a, const Version& b);

struct Release {
  Version version;
  std::string notes;                    // "" when absent
  std::optional<std::string> pub_date;  // as written
  std::string url;
  std::string signature;  // Base64, as served
};

// Reads a manifest for the platform keys in lookup order (the first that the
// `platforms` object holds wins). Errors mention the release JSON.
std::expected<Release, std::string> parse(std::string_view json_text, const std::vector<std::string>& platform_keys);

}  // namespace manifest
