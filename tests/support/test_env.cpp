#include "support/test_env.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "base/process.h"

namespace testenv {

namespace {

constexpr std::string_view kRunPrefix = "zz-test-run.";

// Every temporary folder of a test process lives in one folder of its own,
// <tmp>/zz-test-run.<pid>, removed when the process exits. A process that
// crashed or was killed cannot remove it: the next test process to make a
// temporary folder removes each such folder whose process is gone (only ours,
// never another user's, and never one whose process still runs).
class RunFolder {
 public:
  RunFolder() : owner_(::getpid()) {
    fs::path tmp = fs::temp_directory_path();
    sweep(tmp);
    path_ = tmp / (std::string(kRunPrefix) + std::to_string(owner_));
    std::error_code ec;
    fs::remove_all(path_, ec);  // a folder of a process that had this id before
    if (::mkdir(path_.c_str(), 0700) != 0)
      throw std::runtime_error("cannot make the tests' temporary folder " + path_.string());
  }
  ~RunFolder() {
    // A forked child that exits normally must not take its parent's folders.
    if (::getpid() != owner_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static void sweep(const fs::path& tmp) {
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (!name.starts_with(kRunPrefix)) continue;
      std::string digits = name.substr(kRunPrefix.size());
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
      pid_t pid = static_cast<pid_t>(std::stol(digits));
      if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
      std::error_code rm;
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, rm);
      fs::remove_all(it->path(), rm);
    }
  }

  pid_t owner_;
  fs::path path_;
};

const fs::path& run_folder() {
  static RunFolder folder;
  return folder.path();
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (run_folder() / "zz-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder in " + run_folder().string());
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* o = std::getenv(name_.c_str())) old_ = o;
  proc::set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { proc::set_env(name_, old_); }

TempHome::TempHome() : env_("HOME", dir_.path().string()) {}

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& data) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

fs::path fakes_dir() { return ZZ_FAKES_DIR; }
fs::path fixtures_dir() { return ZZ_FIXTURES_DIR; }
fs::path binary_dir() { return ZZ_BINARY_DIR; }

}  // namespace testenv
