// Paths of the application's dot-folder and whole-record JSON files in it.
// Saving goes through a temporary file and a rename, so a reader sees the old or
// the new record, never part of one.
#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "base/json.h"

namespace storage {

// $HOME, or "HOME not set" when unset or not valid UTF-8. An empty value is
// returned as it stands.
std::expected<std::filesystem::path, std::string> home_dir();

// ~/.zudozudevu/<name>; creates and checks nothing.
std::expected<std::filesystem::path, std::string> corvane_path(const std::string& name);

// Reads a whole file as UTF-8 text: nullopt when it does not exist, else the text
// or "read {name}: {error}".
std::expected<std::optional<std::string>, std::string> read_text(const std::string& name);
// Parses record text; "{name} malformed: {error}" on failure. Blank text is not
// handled here.
std::expected<ojson, std::string> parse_record(const std::string& name, const std::string& text);
// True for empty text or text of Unicode white space only.
bool is_blank(const std::string& text);
// Writes a JSON value as the record file `name` (see save_json).
std::expected<void, std::string> save_value(const std::string& name, const ojson& value, mode_t mode = 0644);

// A record type R provides:
//   static R default_record();
//   static std::expected<R, std::string> from_json(const ojson&);
//   ojson to_json() const;
template <class R>
std::expected<R, std::string> load_json(const std::string& name) {
  auto text = read_text(name);
  if (!text) return std::unexpected(text.error());
  if (!*text) return R::default_record();
  if (is_blank(**text)) return R::default_record();
  auto v = parse_record(name, **text);
  if (!v) return std::unexpected(v.error());
  auto r = R::from_json(*v);
  if (!r) return std::unexpected(name + " malformed: " + r.error());
  return r;
}

template <class R>
std::expected<void, std::string> save_json(const std::string& name, const R& record, mode_t mode = 0644) {
  return save_value(name, record.to_json(), mode);
}

}  // namespace storage
