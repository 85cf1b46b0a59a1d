/*
 * Keeps named JSON files in the `.config/corvane` directory under HOME, for the tools to read and
 * replace. Each write goes to a temporary file that is then renamed over the old one, so a reader
 * sees either the old or the new content in full. The directory is created on the first write or
 * lock, not on a read. read and write take no lock themselves: a caller that reads, changes and
 * writes back has to hold a StoreLock throughout.
 */
#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/process.h"

namespace cv {

std::expected<Store, std::string> Store::open() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected("HOME not set");
  Store s;
  s.dir_ = fs::path(home) / ".config" / "corvane";
  return s;
}

bool Store::exists(const std::string& name) const {
  std::error_code ec;
  return fs::exists(path(name), ec);
}

std::expected<ojson, std::string> Store::read(const std::string& name) const {
  auto p = path(name);
  std::error_code ec;
  // A missing file is null and no error, so callers can tell a first run from a broken file.
  if (!fs::exists(p, ec)) return ojson(nullptr);
  auto text = files::read_file(p);
  if (!text) return std::unexpected("cannot read " + p.string() + ": " + text.error());
  try {
    return ojson::parse(*text);
  } catch (const std::exception& e) {
    return std::unexpected(p.string() + " is not valid JSON: " + e.what());
  }
}

std::expected<void, std::string> Store::ensure_dir() const {
  std::error_code ec;
  if (fs::is_directory(dir_, ec)) return {};
  fs::create_directories(dir_.parent_path(), ec);
  // mkdir is called directly so that this directory starts out open to its owner only. EEXIST is
  // accepted because another process may create it after the test above.
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create " + dir_.string() + ": " + proc::os_error(errno));
  return {};
}

std::expected<void, std::string> Store::write(const std::string& name, const ojson& value) const {
  if (auto d = ensure_dir(); !d) return d;
  auto p = path(name);
  auto tmp = p;
  // The temporary file lies beside its target, since rename replaces a file atomically only within
  // one file system.
  tmp += "." + files::temp_suffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot write " + p.string() + ": " + proc::os_error(errno));
  std::string data = value.dump(2) + "\n";
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because close and unlink may overwrite errno before the message is built.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + p.string() + ": " + proc::os_error(err));
    }
    off += size_t(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("cannot write " + p.string() + ": " + proc::os_error(err));
  }
  return {};
}

std::expected<void, std::string> Store::remove(const std::string& name) const {
  auto p = path(name);
  if (::unlink(p.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("cannot remove " + p.string() + ": " + proc::os_error(errno));
  return {};
}

StoreLock::StoreLock(const Store& store) {
  if (!store.ensure_dir()) return;
  // A file of its own carries the lock: write replaces the data files by rename, so a lock on one
  // of them would stay with the old file.
  fd_ = ::open(store.path(".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace cv
