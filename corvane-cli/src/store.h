// The CLI's state folder, ~/.config/corvane: JSON files written whole through a
// temporary file and a rename, secrets at mode 0600, and one lock file that
// orders read-modify-write steps between CLI runs and the daemon.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "base/json.h"

namespace cv {
namespace fs = std::filesystem;

class Store {
 public:
  // The folder under $HOME; fails with "HOME not set" without one. Nothing is
  // created until something is written.
  static std::expected<Store, std::string> open();

  const fs::path& dir() const { return dir_; }
  fs::path path(const std::string& name) const { return dir_ / name; }
  bool exists(const std::string& name) const;

  // A missing file reads as null; a file that is not JSON is an error naming it.
  std::expected<ojson, std::string> read(const std::string& name) const;
  // Writes the file whole with mode 0600 (the folder is created with 0700).
  std::expected<void, std::string> write(const std::string& name, const ojson& value) const;
  std::expected<void, std::string> remove(const std::string& name) const;
  std::expected<void, std::string> ensure_dir() const;

 private:
  fs::path dir_;
};

// Exclusive lock on the store's lock file for the scope (flock: held per open
// file, so it orders threads of the daemon as well as separate processes).
class StoreLock {
 public:
  explicit StoreLock(const Store& store);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace cv
