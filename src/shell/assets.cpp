/*
 * Answers page requests out of one read-only blob of brotli-compressed files. Table::from_blob
 * checks the header and the range of each record once, so later lookups can slice the blob without
 * checking again. serve ties the rest together: it turns the URL path into a key, resolves that
 * key to an entry through a few fallbacks, decompresses the entry and labels the body with a
 * content type. Entries are views into the blob, so its bytes must outlive the table and the
 * entries taken from it.
 */
#include "shell/assets.h"

#include <cstring>

#include <brotli/decode.h>

namespace assets {

namespace {

constexpr size_t kHeader = 16;
constexpr size_t kRecord = 24;

// Copies the bytes rather than casting the pointer, since a view's data need not be aligned for a
// uint32_t. The caller makes sure that off + 4 lies within b.
uint32_t u32(std::string_view b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;  // the build host and the target are both little-endian
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kPlaceholder =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>ZudoZudevu</title>"
    "<style>html, body { margin: 0; padding: 0; background: #08060f; color: #e7e7ea; color-scheme: dark; "
    "font: 14px system-ui, sans-serif; } main { padding: 48px; }</style></head>"
    "<body><main><h1>ZudoZudevu</h1><p>This build carries no page. Build it with <code>make</code> "
    "(which runs <code>npm run build</code> in <code>web/</code>) and build the application again.</p></main>"
    "</body></html>\n";

}  // namespace

std::expected<Table, std::string> Table::from_blob(std::string_view blob) {
  Table t;
  if (blob.empty()) return t;
  if (blob.size() < kHeader || blob.substr(0, 4) != "ZZAT") return std::unexpected("not an asset table");
  if (u32(blob, 4) != 1) return std::unexpected("unknown asset table version");
  size_t count = u32(blob, 8);
  // Dividing the space left bounds the count without a multiplication that could overflow: a
  // 64-byte blob has room for (64 - 16) / 24 = 2 records. The subtraction cannot wrap because the
  // size was checked above.
  if (count > (blob.size() - kHeader) / kRecord) return std::unexpected("asset table index out of range");
  for (size_t i = 0; i < count; ++i) {
    size_t r = kHeader + i * kRecord;
    // Held in 64 bits so that offset plus length cannot wrap: 0xFFFFFFFF + 1 would be 0 in 32 bits
    // and pass the range check.
    uint64_t po = u32(blob, r), pl = u32(blob, r + 4), doff = u32(blob, r + 8), dl = u32(blob, r + 12);
    if (po + pl > blob.size() || doff + dl > blob.size()) return std::unexpected("asset table entry out of range");
  }
  t.blob_ = blob;
  t.count_ = count;
  return t;
}

// i must be below size(); it is not checked here.
Entry Table::at(size_t i) const {
  size_t r = kHeader + i * kRecord;
  return Entry{blob_.substr(u32(blob_, r), u32(blob_, r + 4)), blob_.substr(u32(blob_, r + 8), u32(blob_, r + 12)),
               u32(blob_, r + 16)};
}

// Relies on the index being sorted by path bytes, the order in which compare ranks them. The
// half-open range [lo, hi) starts empty for a table without entries, which gives nullopt.
std::optional<Entry> Table::find(std::string_view key) const {
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    Entry e = at(mid);
    int c = e.path.compare(key);
    if (c == 0) return e;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return std::nullopt;
}

std::string request_key(std::string_view p) {
  // Cut before decoding, so an escaped %3F or %23 stays part of the path. For example, "/a%20b/?x"
  // becomes "/a%20b/", then "/a%20b", and finally "/a b".
  if (auto cut = p.find_first_of("?#"); cut != std::string_view::npos) p = p.substr(0, cut);
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string decoded;
  decoded.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    int hi, lo;
    // The bound keeps both digits inside p, and an incomplete or non-hex escape is copied as it
    // stands.
    if (p[i] == '%' && i + 2 < p.size() && (hi = hex_value(p[i + 1])) >= 0 && (lo = hex_value(p[i + 2])) >= 0) {
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      decoded += p[i];
    }
  }
  if (decoded.empty()) decoded = "index.html";
  if (!decoded.starts_with('/')) decoded.insert(decoded.begin(), '/');
  return decoded;
}

std::optional<Entry> resolve(const Table& table, std::string_view key) {
  std::string k(key);
  // Order matters, as the first hit wins: "/docs" tries "/docs", "/docs.html", "/docs/index.html"
  // and then "/index.html". An unknown path thus gets the main page, and nullopt means that even
  // this is absent.
  for (std::string candidate : {k, k + ".html", k + "/index.html", std::string("/index.html")})
    if (auto e = table.find(candidate)) return e;
  return std::nullopt;
}

std::string content_type(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  std::string ext;
  // A dot counts only after the last slash, so "/v1.2/readme" has no extension and falls through
  // to the generic binary type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    for (char c : path.substr(dot + 1)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},         {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},          {"svg", "image/svg+xml"},     {"png", "image/png"},      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"webp", "image/webp"},       {"gif", "image/gif"},      {"ico", "image/x-icon"},
      {"json", "application/json"}, {"wasm", "application/wasm"}, {"woff2", "font/woff2"},   {"woff", "font/woff"},
      {"txt", "text/plain"},
  };
  for (auto& [e, t] : kTypes)
    if (ext == e) return t;
  return "application/octet-stream";
}

std::expected<std::string, std::string> decompress(const Entry& e) {
  std::string out(e.raw_size, '\0');
  size_t size = out.size();
  auto r = BrotliDecoderDecompress(e.compressed.size(), reinterpret_cast<const uint8_t*>(e.compressed.data()), &size,
                                   reinterpret_cast<uint8_t*>(out.data()));
  // The decoder replaces size with the number of bytes it wrote, so a stream shorter than raw_size
  // is caught by the second test; a longer one does not fit the buffer and fails the first.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != e.raw_size)
    return std::unexpected("corrupt asset " + std::string(e.path));
  return out;
}

std::string_view placeholder_document() { return kPlaceholder; }

std::expected<Response, std::string> serve(const Table& table, std::string_view url_path) {
  if (table.size() == 0) return Response{std::string(kPlaceholder), "text/html"};
  auto e = resolve(table, request_key(url_path));
  if (!e) return std::unexpected("no page document in the asset table");
  auto body = decompress(*e);
  if (!body) return std::unexpected(body.error());
  // The type comes from the entry found, not the requested path, so a fallback to "/index.html" is
  // labelled as HTML.
  return Response{std::move(*body), content_type(e->path)};
}

}  // namespace assets
