#include "update/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/process.h"

namespace bundle {

namespace {

using namespace std::chrono_literals;

std::string err_text() { return std::strerror(errno); }

// Exchanges two paths in one step where the system can; otherwise moves the
// old one aside and the new one in, putting the old one back if that fails.
std::expected<void, std::string> swap_dirs(const fs::path& app_dir, const fs::path& fresh, const fs::path& aside) {
#ifdef RENAME_EXCHANGE
  // Afterwards `fresh` names the old copy, inside the work folder.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, app_dir.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return std::unexpected("cannot swap in the new application folder: " + err_text());
#endif
  if (::rename(app_dir.c_str(), aside.c_str()) != 0)
    return std::unexpected("cannot move the installed application aside: " + err_text());
  if (::rename(fresh.c_str(), app_dir.c_str()) != 0) {
    std::string why = err_text();
    ::rename(aside.c_str(), app_dir.c_str());
    return std::unexpected("cannot move the new application folder in: " + why);
  }
  return {};
}

// Writes the unpacked files to disk before they replace the installed ones.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
#ifdef __linux__
  ::syncfs(fd);
#else
  ::fsync(fd);
#endif
  ::close(fd);
}

}  // namespace

std::string tar_program() {
  for (const char* p : {"/usr/bin/tar", "/bin/tar"})
    if (::access(p, X_OK) == 0) return p;
  return "/usr/bin/tar";
}

std::expected<void, std::string> replace_folder(const fs::path& app_dir, const fs::path& exe_rel,
                                                const fs::path& archive, const fs::path& work) {
  std::error_code ec;
  fs::path unpacked = work / "unpacked";
  if (!fs::create_directory(unpacked, ec) || ec) return std::unexpected("cannot unpack the update: " + ec.message());
  ::chmod(unpacked.c_str(), 0700);

  proc::Options o;
  o.argv = {tar_program(), "-xzf", archive.string(), "-C", unpacked.string(), "--no-same-owner"};
  o.new_group = true;
  auto r = proc::run(o, 600s);
  if (!r) return std::unexpected("cannot unpack the update: " + r.error());
  if (r->timed_out) return std::unexpected(std::string("cannot unpack the update: timed out"));
  if (!r->status.success()) {
    std::string why = r->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    if (auto nl = why.rfind('\n'); nl != std::string::npos) why = why.substr(nl + 1);
    return std::unexpected("the update archive could not be unpacked (" + r->status.to_string() + ")" +
                           (why.empty() ? "" : ": " + why));
  }

  // One folder at the top, the application folder.
  fs::path fresh;
  int entries = 0;
  for (const auto& e : fs::directory_iterator(unpacked, ec)) {
    ++entries;
    fresh = e.path();
  }
  if (ec) return std::unexpected("cannot read the unpacked update: " + ec.message());
  if (entries != 1 || !fs::is_directory(fs::symlink_status(fresh)))
    return std::unexpected(std::string("the update archive does not hold one application folder"));
  auto exe = fs::symlink_status(fresh / exe_rel, ec);
  if (ec || !fs::is_regular_file(exe) || (exe.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return std::unexpected("the update archive's application folder has no executable " + exe_rel.string());

  sync_folder(fresh);
  if (auto ok = swap_dirs(app_dir, fresh, work / "previous"); !ok) return ok;
  sync_folder(app_dir.parent_path());
  return {};
}

}  // namespace bundle
