// Reading the agent programs' own stored session files (JSON lines, one file per
// session): what the back-ends' session stores share.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/lines.h"

namespace session_files {

// The first lines of a file, for a summary: ends at the end of the file or at
// the first line that is not valid UTF-8.
class SummaryLines {
 public:
  explicit SummaryLines(const std::filesystem::path& file);
  ~SummaryLines();
  SummaryLines(const SummaryLines&) = delete;
  SummaryLines& operator=(const SummaryLines&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::optional<std::string> next();

 private:
  int fd_;
  lines::Reader reader_;
};

// Trims white space; longer than `max` characters, the first `max` followed by "…".
std::string truncate_preview(std::string_view text, size_t max);
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes);
uint64_t mtime_ms(const struct stat& st);
// "<stem>.jsonl" entry names give their stem.
bool jsonl_stem(const std::filesystem::path& p, std::string& stem);
// Session ids come from the page: they name a file inside a store and nothing else.
bool safe_session_id(const std::string& id);
// Depth-first walk of a folder tree (last pushed, first read) calling `visit`
// for every entry ending in ".jsonl" that is not a folder, until it returns false.
// Folders that cannot be read are skipped; symbolic links are not followed.
void walk_jsonl(
    const std::filesystem::path& root,
    const std::function<bool(const std::filesystem::path&, const std::string& stem, const struct stat&)>& visit);

// What was read from each session file, kept until the file changes (another
// size, modification time or file): the stores are listed again after every
// turn, and all but the files of the running sessions are as they were. Safe to
// use from several threads.
template <class Value>
class SummaryCache {
 public:
  // One listing of the stores: the files it did not see are forgotten when it
  // ends (unless another listing has begun meanwhile).
  class Listing {
   public:
    explicit Listing(SummaryCache& cache) : cache_(cache), n_(cache.begin()) {}
    ~Listing() { cache_.end(n_); }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

   private:
    SummaryCache& cache_;
    uint64_t n_;
  };

  // The value for `file` as `read` gives it, read again only when `st` differs
  // from what it was the last time.
  template <class Read>
  Value get(const std::filesystem::path& file, const struct stat& st, Read&& read) {
    Stamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(file.native());
      if (it != entries_.end() && it->second.stamp == stamp) {
        it->second.seen = listing_;
        return it->second.value;
      }
    }
    Value v = read(file);
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(file.native(), Entry{stamp, listing_, v});
    return v;
  }

 private:
  struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t sec;
    long nsec;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    uint64_t seen;
    Value value;
  };

  uint64_t begin() {
    std::lock_guard lock(mu_);
    return ++listing_;
  }
  void end(uint64_t n) {
    std::lock_guard lock(mu_);
    if (n != listing_) return;
    std::erase_if(entries_, [n](const auto& e) { return e.second.seen != n; });
  }

  std::mutex mu_;
  uint64_t listing_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace session_files
