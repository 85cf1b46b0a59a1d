// zz-assetgen: compresses every file of the built page folder into the asset
// table blob that the application links in (layout in src/shell/assets.h).
//
//   zz-assetgen <page folder> <blob file>
//
// A missing page folder gives a table without entries. The blob is rewritten only
// when its bytes change, and compression is skipped altogether when no file's
// name or content changed since the last run (a stamp beside the blob): a page
// built again to the same bytes costs a read, and links nothing again.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

// One page file: key, path and raw are filled while scanning, packed later by a worker thread.
struct File {
  std::string key;
  fs::path path;
  std::string raw;
  std::string packed;
};

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Appends the four bytes in the machine's own byte order, so the blob's reader must use the same
// order.
void put32(std::string& out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// 64-bit FNV-1a: xor first, then multiply, wrapping on overflow. It serves to notice changes and
// is no cryptographic hash.
uint64_t fnv1a(const std::string& data) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : data) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// Returns false and leaves the file untouched, timestamp included, when the bytes already match.
// The size is compared first to avoid needless reading.
bool write_if_changed(const fs::path& target, const std::string& data) {
  std::error_code ec;
  if (fs::exists(target, ec) && fs::file_size(target, ec) == data.size() && read_all(target) == data) return false;
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + tmp.string());
  }
  // The stream was closed at the end of its block, so the target is replaced by a complete file
  // and never seen half written.
  fs::rename(tmp, target);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zz-assetgen <page folder> <blob file>\n";
    return 2;
  }
  fs::path dist = argv[1], out = argv[2];
  fs::path stamp_path = out;
  stamp_path += ".stamp";
  try {
    fs::create_directories(out.parent_path());
    std::vector<File> files;
    std::error_code ec;
    if (fs::is_directory(dist, ec)) {
      for (auto it = fs::recursive_directory_iterator(dist, fs::directory_options::follow_directory_symlink);
           it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        // A file js/a.js below the page folder gets the key "/js/a.js", with forward slashes.
        files.push_back(File{"/" + fs::relative(it->path(), dist).generic_string(), it->path(), "", ""});
      }
    }
    // Directory order is unspecified; sorting gives the same files the same stamp and blob on each
    // run.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    // This line stands for the encoder settings and the layout. Change it along with either, or an
    // unchanged page keeps its old blob.
    std::string stamp = "zzat 2 q11 w22\n";
    for (auto& f : files) {
      f.raw = read_all(f.path);
      stamp += f.key + "\t" + std::to_string(f.raw.size()) + "\t" + std::to_string(fnv1a(f.raw)) + "\n";
    }
    if (fs::exists(out, ec) && fs::exists(stamp_path, ec) && read_all(stamp_path) == stamp) return 0;

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      // Each index is handed out once, so no two threads touch the same File and no lock is
      // needed.
      for (size_t i; (i = next++) < files.size();) {
        File& f = files[i];
        size_t cap = BrotliEncoderMaxCompressedSize(f.raw.size());
        if (cap == 0) cap = f.raw.size() + 1024;
        f.packed.resize(cap);
        // Goes in as the buffer's capacity and comes back as the compressed length.
        size_t size = cap;
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, f.raw.size(),
                                   reinterpret_cast<const uint8_t*>(f.raw.data()), &size,
                                   reinterpret_cast<uint8_t*>(f.packed.data()))) {
          // An exception leaving a thread would end the process, so the failure is flagged here
          // and thrown after the joins.
          failed = true;
          return;
        }
        f.packed.resize(size);
      }
    };
    std::vector<std::thread> pool;
    // hardware_concurrency may return 0, which becomes one thread; 64 becomes 16.
    unsigned n = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    for (unsigned i = 0; i < n; ++i) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    if (failed) throw std::runtime_error("brotli compression failed");

    // The header is a 4-byte tag and three 32-bit numbers; a record is six such numbers. With two
    // files the tail starts at 16 + 48 = 64.
    const size_t header = 16, record = 24;
    std::string blob = "ZZAT";
    put32(blob, 1);
    put32(blob, static_cast<uint32_t>(files.size()));
    put32(blob, 0);
    size_t offset = header + record * files.size();
    std::string tail;
    for (auto& f : files) {
      // Offsets count from the start of the blob. With two files and a first key of 5 bytes, that
      // key lies at 64 and its data at 69.
      put32(blob, static_cast<uint32_t>(offset + tail.size()));
      put32(blob, static_cast<uint32_t>(f.key.size()));
      tail += f.key;
      put32(blob, static_cast<uint32_t>(offset + tail.size()));
      put32(blob, static_cast<uint32_t>(f.packed.size()));
      tail += f.packed;
      put32(blob, static_cast<uint32_t>(f.raw.size()));
      put32(blob, 0);
    }
    blob += tail;
    // Offsets were narrowed to 32 bits above; had one wrapped, the blob would exceed this limit,
    // so it is refused before anything is written.
    if (blob.size() > UINT32_MAX) throw std::runtime_error("the page is too large for the asset table");
    // The blob goes before the stamp: if the run stops in between, the old stamp no longer matches
    // and the next run repeats the work.
    write_if_changed(out, blob);
    write_if_changed(stamp_path, stamp);
    std::fprintf(stderr, "[assetgen] %zu files, %zu bytes compressed\n", files.size(), blob.size());
  } catch (const std::exception& e) {
    std::cerr << "[assetgen] " << e.what() << "\n";
    return 1;
  }
  return 0;
}
