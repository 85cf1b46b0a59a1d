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

// The largest record file read: far above anything the application writes
// (automations with long instructions, ten kept outputs per run file), and
// small enough that a hostile file costs little to parse.
inline constexpr size_t kMaxRecordBytes = 4u << 20;

// Reads a whole record file as UTF-8 text: nullopt when it does not exist, else
// the text or "read {name}: {error}". The file must be a regular file of at
// most kMaxRecordBytes; it is opened without blocking, so a FIFO or a device in
// its place is an error, never a wait or an endless read.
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

// save_json, unless the file holds something that cannot be read as an R: a
// record nobody could read stays as it is for its owner to repair, and the
// read error is the save's. Callers that read, change and save check on their
// read and use save_json.
template <class R>
std::expected<void, std::string> save_json_over(const std::string& name, const R& record, mode_t mode = 0644) {
  if (auto current = load_json<R>(name); !current) return std::unexpected(current.error());
  return save_json(name, record, mode);
}

}  // namespace storage
