// The updater with a 100 MB archive: how fast its signature is verified, and
// how much memory a whole download and installation over loopback HTTPS takes
// above the resting process (the archive goes to disk in pieces, never into
// memory).
#include <atomic>
#include <fstream>

#include <benchmark/benchmark.h>

#include "base/ids.h"
#include "base/process.h"
#include "core/app.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/signing.h"
#include "support/test_env.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace {

namespace fs = std::filesystem;
// 100 shifted left by 20 is 104,857,600 bytes, a whole number of the 1 MiB pieces in which the
// payload is written.
constexpr size_t kSize = 100u << 20;

// The folder owns the archive and the key files on disk, so the paths kept here are valid only as
// long as this object lives.
struct Release {
  testenv::TempDir dir;
  testenv::SigningKey key;
  fs::path archive;
  std::string sig;
};

// A release folder holding an executable and 100 MB of incompressible data,
// packed with the fastest gzip level and signed. Made once.
Release& release() {
  static Release x;  // its folder goes when the program ends
  // The initializer of a local static runs once, on the first call, so both benchmarks share one
  // archive. It fills x, which is declared before it and therefore already exists.
  static bool made = [] {
    auto folder = x.dir.path() / "rel" / "ZudoZudevu";
    fs::create_directories(folder);
    testenv::write(folder / "zudozudevu", "#!/bin/sh\n");
    fs::permissions(folder / "zudozudevu", fs::perms::owner_all);
    {
      std::ofstream f(folder / "payload.bin", std::ios::binary);
      for (size_t done = 0; done < kSize; done += 1 << 20) {
        std::string piece = ids::random_bytes(1 << 20);
        f.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      }
    }
    x.archive = x.dir.path() / "update.tar.gz";
    proc::Options o;
    // Changing into the parent folder first makes ZudoZudevu the top-level entry of the archive
    // instead of a long temporary path.
    o.argv = {"tar", "-I", "gzip -1", "-cf", x.archive.string(), "-C", (x.dir.path() / "rel").string(), "ZudoZudevu"};
    (void)proc::run(o, std::chrono::minutes(5));
    // The unpacked copy is no longer needed once packed, and removing it frees about 100 MB of
    // disk.
    fs::remove_all(x.dir.path() / "rel");
    x.key = testenv::make_signing_key(x.dir.path() / "keys");
    x.sig = testenv::sign_file(x.key, x.archive, "timestamp:1 version:1.1.31");
    return true;
  }();
  (void)made;
  return x;
}

// The field must include its colon. For "VmRSS:   5120 kB" the name is cut off, stol skips the
// blanks and stops at the unit, giving 5120. An absent field gives 0.
long status_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

void BM_UpdateVerify100MB(benchmark::State& state) {
  auto& r = release();
  // Key and signature are parsed once, before the loop, so only the verification of the file is
  // timed.
  auto key = minisign::parse_public_key(testenv::read(r.key.pub_file));
  auto sig = minisign::parse_signature(r.sig);
  if (!key || !sig) return state.SkipWithError("bad key or signature");
  auto size = fs::file_size(r.archive);
  for (auto _ : state) {
    auto ok = minisign::verify_file(*key, *sig, r.archive);
    if (!ok) return state.SkipWithError(ok.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  // The rate counter divides this total by the elapsed time. Dividing by 1 << 20 makes its unit
  // MiB.
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * size) / (1 << 20), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateVerify100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UpdateDownloadInstall100MBPeakMemory(benchmark::State& state) {
  auto& r = release();
  testenv::TempDir dir;
  auto certs = testenv::make_test_certs(dir.path() / "tls");
  // The handler needs the port for the archive's URL, yet it must be passed in before the server
  // exists. It therefore reads the port by reference at request time; the first request comes from
  // the check below, after the port is stored. Atomic, as the handler may run on another thread.
  std::atomic<int> port{0};  // known once the server listens
  testenv::HttpServer server(
      [&](const testenv::HttpRequest& req) {
        // The archive is named as a file, not loaded into the body, which would add its size to
        // the memory measured in this same process.
        if (req.path == "/dl/update.tar.gz") {
          testenv::HttpResponse resp{200, ""};
          resp.body_file = r.archive.string();
          return resp;
        }
        json m = {{"version", "1.1.31"},
                  {"url", "https://127.0.0.1:" + std::to_string(port.load()) + "/dl/update.tar.gz"},
                  {"signature", ids::base64(r.sig)}};
        return testenv::HttpResponse{200, m.dump()};
      },
      certs.server);
  port = server.port();
  double peak_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto app_dir = dir.path() / "install" / "ZudoZudevu";
    // Each pass starts from an old installation, so there is something to replace.
    fs::remove_all(dir.path() / "install");
    fs::create_directories(app_dir);
    testenv::write(app_dir / "zudozudevu", "old");
    core::Context c;
    c.update_endpoints = {server.base_url() + "/latest.json"};
    c.update_pubkey = r.key.pub_base64();
    // One patch level below the 1.1.31 that the manifest announces, so the check has an update to
    // find.
    c.update_version = "1.1.30";
    c.update_target = "linux";
    c.update_arch = "x86_64";
    c.update_bundle_kind = "folder";
    c.update_app_dir = app_dir;
    c.exe_path = app_dir / "zudozudevu";
    c.update_ca_file = certs.ca_file;
    testenv::RecordingSink sink;
    core::App app(std::move(c), sink);
    auto found = updater::check(app);
    state.ResumeTiming();
    // Read after the check, so memory the check already took counts as resting and not as part of
    // the update.
    long idle_kb = status_kb("VmRSS:");
    // Writing 5 makes Linux reset VmHWM to the current resident size. The unnamed stream closes at
    // the end of this statement, so the reset takes effect before the download starts.
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from here
    // A failed check skips the installation and passes its error on, so both failures leave
    // through the one test below.
    auto ok = found ? updater::download_and_install(app) : core::Result(std::unexpected(found.error()));
    long peak_kb = status_kb("VmHWM:");
    if (!ok) return state.SkipWithError(ok.error().c_str());
    // Both readings are in kB: a peak of 61440 over a resting 40960 gives 20.
    peak_mb = static_cast<double>(peak_kb - idle_kb) / 1024.0;
  }
  state.counters["peak_MB_above_idle"] = peak_mb;
}
// With one iteration, the peak reported is that of a single complete update.
BENCHMARK(BM_UpdateDownloadInstall100MBPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
