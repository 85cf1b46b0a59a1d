/*
 * Reads and writes whole files, returning system errors as text. read_file refuses anything but a
 * regular file within a size limit. replace_file builds on write_file: it fills a temporary file
 * beside the target, then renames it into place, so readers see the old content or the new, not a
 * half-written file.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/process.h"
#include "base/timeutil.h"
#include "base/unique_fd.h"

namespace files {

namespace {
std::atomic<uint64_t> g_seq{0};
}

// The process id separates processes, and the counter separates calls within one process even if
// the clock gives them the same time.
std::string temp_suffix() {
  uint64_t seq = g_seq.fetch_add(1);
  return "tmp." + std::to_string(::getpid()) + "." + timeutil::now_nanos_text() + "." + std::to_string(seq);
}

std::expected<std::string, std::string> read_file(const fs::path& p, size_t limit) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
  // below could refuse it.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(proc::os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) < 0) return std::unexpected(proc::os_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(proc::os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  auto too_large = [limit] { return std::unexpected("larger than " + std::to_string(limit) + " bytes"); };
  if (static_cast<uint64_t>(st.st_size) > limit) return too_large();
  // The size read may still grow while reading (some files report none at all).
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(proc::os_error(errno));
    }
    // Tested before appending, so the result cannot exceed the limit: with a limit of 100, 100
    // bytes pass and 101 fail.
    if (out.size() + static_cast<size_t>(n) > limit) return too_large();
    out.append(buf, static_cast<size_t>(n));
  }
}

std::expected<void, std::string> write_file(const fs::path& p, std::string_view data, std::optional<mode_t> mode) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.value_or(0644));
  if (fd < 0) return std::unexpected(proc::os_error(errno));
  // The mode given to open is reduced by the umask and ignored for an existing file; this sets it
  // exactly.
  if (mode) ::fchmod(fd, *mode);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as close may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(proc::os_error(e));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) < 0) return std::unexpected(proc::os_error(errno));
  return {};
}

std::expected<void, std::string> replace_file(const fs::path& p, std::string_view data, mode_t new_mode) {
  std::error_code ec;
  fs::path target = p;
  // Write through a symbolic link to the file it names.
  if (fs::is_symlink(p, ec)) {
    fs::path t = fs::read_symlink(p, ec);
    // A relative link counts from the link's own folder: "a/link" naming "b.json" gives
    // "a/b.json".
    if (!ec) target = t.is_absolute() ? t : p.parent_path() / t;
  }
  mode_t mode = new_mode;
  struct stat st {};
  // An existing file keeps its permissions; new_mode applies when there is none.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  fs::path tmp = target;
  // The same folder means the same file system, which rename requires.
  tmp += "." + temp_suffix();
  if (auto w = write_file(tmp, data, mode); !w) {
    fs::remove(tmp, ec);
    return w;
  }
  if (::rename(tmp.c_str(), target.c_str()) < 0) {
    int e = errno;
    fs::remove(tmp, ec);
    return std::unexpected(proc::os_error(e));
  }
  return {};
}

}  // namespace files
