#include "support/test_env.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "base/process.h"

namespace testenv {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zz-test-XXXXXX").string();
  char* p = ::mkdtemp(tmpl.data());
  path_ = p ? fs::path(p) : fs::temp_directory_path();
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
