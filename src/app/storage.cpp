/*
 * Reads and writes named records as text files in one folder under the home directory. read_text
 * gives the text, parse_record turns it into JSON, and save_value writes a changed value back;
 * both file steps get their path from corvane_path. A save goes to a temporary file that is then
 * renamed, so a reader finds the old record or the new one, not a half-written one.
 */
#include "app/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fsx.h"
#include "base/lines.h"
#include "base/process.h"

namespace fs = std::filesystem;

namespace paths {

std::expected<fs::path, std::string> home_dir() {
  const char* h = std::getenv("HOME");
  if (!h || !text::is_valid_utf8(h)) return std::unexpected(std::string("HOME not set"));
  return fs::path(h);
}

}  // namespace paths

namespace storage {

std::expected<fs::path, std::string> corvane_path(const std::string& name) {
  auto home = paths::home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".zudozudevu" / name;
}

bool is_blank(const std::string& t) { return text::is_blank(t); }

std::expected<std::optional<std::string>, std::string> read_text(const std::string& name) {
  auto path = corvane_path(name);
  if (!path) return std::unexpected(path.error());
  auto data = fsx::read_file(*path);
  if (!data) {
    std::error_code ec;
    // No file, or a link whose target is gone, gives an empty optional and not an error, so
    // callers can tell "nothing saved yet" from a failed read.
    if (!fs::exists(fs::symlink_status(*path, ec)) || (!fs::exists(*path, ec) && !ec))
      return std::optional<std::string>();
    return std::unexpected("read " + name + ": " + data.error());
  }
  if (!text::is_valid_utf8(*data))
    return std::unexpected("read " + name + ": stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(*data));
}

std::expected<ojson, std::string> parse_record(const std::string& name, const std::string& text) {
  auto v = jsonx::parse_strict(text);
  if (!v) return std::unexpected(name + " malformed: " + v.error());
  return v;
}

std::expected<void, std::string> save_value(const std::string& name, const ojson& value, mode_t mode) {
  auto path = corvane_path(name);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (path->has_parent_path()) fs::create_directories(path->parent_path(), ec);  // a failure shows at the write

  std::string text;
  try {
    // dump throws on a string that is not valid UTF-8. It runs before the temporary file is
    // opened, so such a failure leaves nothing to remove.
    text = value.dump(2);
  } catch (const ojson::exception& e) {
    return std::unexpected("serialize " + name + ": " + e.what());
  }

  // The extension is replaced by "tmp.<pid>.<nanos>.<seq>".
  fs::path tmp = *path;
  // Only the name changes, not the folder: rename cannot move a file across file systems.
  tmp.replace_extension(fsx::temp_suffix());

  // Exclusive create: a leftover temporary file of the same name is never reused.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected("write " + name + ": " + proc::os_error(errno));
  ::fchmod(fd, mode);
  std::string_view d = text;
  // write may accept only part of the text; the loop offers the rest until none is left.
  while (!d.empty()) {
    ssize_t n = ::write(fd, d.data(), d.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and remove may change errno before the message is built.
      int e = errno;
      ::close(fd);
      fs::remove(tmp, ec);
      return std::unexpected("write " + name + ": " + proc::os_error(e));
    }
    d.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) < 0) {
    int e = errno;
    fs::remove(tmp, ec);
    return std::unexpected("write " + name + ": " + proc::os_error(e));
  }
  // Replaces the record in one step. If `path` is a link, the link itself is replaced and not its
  // target.
  if (::rename(tmp.c_str(), path->c_str()) < 0) {
    int e = errno;
    fs::remove(tmp, ec);
    return std::unexpected("rename " + name + ": " + proc::os_error(e));
  }
  return {};
}

}  // namespace storage
