/*
 * Maps a record name to a file in the dot-folder, reads and parses its text, and writes a JSON
 * value back in its place. Loading goes through read_text, then parse_record, with a missing file
 * kept apart from an unreadable one so that the first can become a default record and the second
 * an error. Saving builds the full text, fills a temporary file beside the target and renames it
 * over the target as the last step that can fail. The sweep of old temporary files comes after
 * that, when the new record is already in place.
 */
#include "core/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "base/files.h"
#include "base/json_util.h"
#include "base/process.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace storage {

std::expected<fs::path, std::string> home_dir() {
  const char* h = std::getenv("HOME");
  if (!h || !text::is_valid_utf8(h)) return std::unexpected(std::string("HOME not set"));
  return fs::path(h);
}

std::expected<fs::path, std::string> corvane_path(const std::string& name) {
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".zudozudevu" / name;
}

bool is_blank(const std::string& t) { return text::is_blank(t); }

std::expected<std::optional<std::string>, std::string> read_text(const std::string& name) {
  auto path = corvane_path(name);
  if (!path) return std::unexpected(path.error());
  auto data = files::read_file(*path, kMaxRecordBytes);
  if (!data) {
    // The lookup happens only after a failed read, to sort out why it failed. Nothing at the path,
    // or a symbolic link whose target is gone, counts as missing and gives nullopt; otherwise the
    // read error is reported.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*path, ec)) || (!fs::exists(*path, ec) && !ec))
      return std::optional<std::string>();
    return std::unexpected("read " + name + ": " + data.error());
  }
  // Bad bytes are refused, not replaced, so a later save_json_over stops at this error and leaves
  // the file as it is.
  if (!text::is_valid_utf8(*data)) return std::unexpected("read " + name + ": stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(*data));
}

std::expected<ojson, std::string> parse_record(const std::string& name, const std::string& text) {
  auto v = json_util::parse_strict(text);
  if (!v) return std::unexpected(name + " malformed: " + v.error());
  return v;
}

namespace {

// "<name>.tmp.<pid>.<nanos>.<seq>", as save_value names its temporary files,
// left by a writer that is gone: no process has that id any more.
bool is_stale_temp(const std::string& file_name) {
  auto digits = [](std::string_view p) {
    // Twenty digits are enough for the largest unsigned 64-bit number.
    return !p.empty() && p.size() <= 20 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view rest = file_name;
  std::string_view parts[3];
  // Fields are taken from the right, since the record name may itself hold dots.
  // "settings.tmp.812.55.3" gives parts "812", "55", "3" and leaves "settings.tmp".
  for (int i = 2; i >= 0; --i) {
    size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || !digits(rest.substr(dot + 1))) return false;
    parts[i] = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
  }
  // A size of 4 means that no record name stands before ".tmp". At most nine digits keep the id
  // within a long and a 32-bit pid_t.
  if (!rest.ends_with(".tmp") || rest.size() == 4 || parts[0].size() > 9) return false;
  long pid = std::stol(std::string(parts[0]));
  // kill with id 0 would address the caller's own process group.
  if (pid <= 0 || pid == ::getpid()) return false;
  // Signal 0 delivers nothing and only tests for the process. Any error but ESRCH, such as EPERM
  // for another user's process, keeps the file.
  return ::kill(static_cast<pid_t>(pid), 0) < 0 && errno == ESRCH;
}

// A save killed halfway leaves its temporary file behind; the next save into the
// same folder takes such files away.
void remove_stale_temps(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fe;
    if (is_stale_temp(it->path().filename().string()) && it->is_regular_file(fe)) fs::remove(it->path(), fe);
  }
}

}  // namespace

std::expected<void, std::string> save_value(const std::string& name, const ojson& value, mode_t mode) {
  auto path = corvane_path(name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (path->has_parent_path()) fs::create_directories(path->parent_path(), ec);  // a failure shows at the write

  std::string text;
  try {
    // dump throws on a string that is not valid UTF-8. Doing it before the open means that such a
    // failure leaves no temporary file.
    text = value.dump(2);
  } catch (const ojson::exception& e) {
    return std::unexpected("serialize " + name + ": " + e.what());
  }

  // The extension is replaced by "tmp.<pid>.<nanos>.<seq>".
  fs::path tmp = *path;
  tmp.replace_extension(files::temp_suffix());

  // Exclusive create: a leftover temporary file of the same name is never reused.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected("write " + name + ": " + proc::os_error(errno));
  ::fchmod(fd, mode);
  std::string_view d = text;
  while (!d.empty()) {
    // write may take fewer bytes than asked, so the view shrinks by what was taken until it is
    // empty.
    ssize_t n = ::write(fd, d.data(), d.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and remove can overwrite errno.
      int e = errno;
      ::close(fd);
      fs::remove(tmp, ec);
      return std::unexpected("write " + name + ": " + proc::os_error(e));
    }
    d.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so the rename waits for its result.
  if (::close(fd) < 0) {
    int e = errno;
    fs::remove(tmp, ec);
    return std::unexpected("write " + name + ": " + proc::os_error(e));
  }
  // Both names are in one folder, so the rename replaces the old record in a single step; until
  // then the old record is untouched.
  if (::rename(tmp.c_str(), path->c_str()) < 0) {
    int e = errno;
    fs::remove(tmp, ec);
    return std::unexpected("rename " + name + ": " + proc::os_error(e));
  }
  remove_stale_temps(path->parent_path());
  return {};
}

}  // namespace storage
