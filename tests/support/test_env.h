// Test helpers: a temporary HOME, PATH with the fake programs, file utilities.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace testenv {

namespace fs = std::filesystem;

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for the scope, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// HOME set to a fresh temporary folder for the scope.
class TempHome {
 public:
  TempHome();
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

std::string read(const fs::path& p);
void write(const fs::path& p, const std::string& data);
fs::path fakes_dir();
fs::path fixtures_dir();
fs::path binary_dir();

}  // namespace testenv
