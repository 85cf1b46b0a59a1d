// The asset table: every file of the built page, compressed with brotli and
// linked into the program as one blob, answered to the web view by path.
//
// Blob layout (little-endian u32 fields), written by zz-assetgen:
//   "ZZAT" | version 1 | entry count | 0
//   count x { path offset, path length, data offset, data length, raw length, 0 }
//     sorted by path bytes, offsets from the blob's start
//   then the paths and the compressed data.
// Lookups binary-search the index in place, so nothing is built at start-up;
// each request decompresses its one entry and nothing is cached.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace assets {

struct Entry {
  std::string_view path;        // "/index.html"
  std::string_view compressed;  // one brotli stream
  uint32_t raw_size = 0;
};

class Table {
 public:
  Table() = default;
  // An invalid blob is reported; an empty one is a valid table without entries.
  static std::expected<Table, std::string> from_blob(std::string_view blob);

  size_t size() const { return count_; }
  Entry at(size_t i) const;
  std::optional<Entry> find(std::string_view key) const;

 private:
  std::string_view blob_;
  size_t count_ = 0;
};

struct Response {
  std::string body;
  std::string mime;
};

// The request's path as a table key: query and fragment dropped, one trailing
// "/" dropped, percent-decoded; empty means "index.html". Always begins with "/".
std::string request_key(std::string_view url_path);
// The entry that answers `key`: the key itself, with ".html", with
// "/index.html", else "/index.html".
std::optional<Entry> resolve(const Table& table, std::string_view key);
// Content type by the file's kind.
std::string content_type(std::string_view path);
std::expected<std::string, std::string> decompress(const Entry& e);
// The whole answer for a request path. A table without entries (a build without
// the page) answers every path with a small placeholder document.
std::expected<Response, std::string> serve(const Table& table, std::string_view url_path);
std::string_view placeholder_document();

}  // namespace assets
