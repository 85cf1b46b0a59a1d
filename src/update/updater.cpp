/*
 * Turns a release manifest into a replaced application folder. check() walks the endpoints and
 * stores the first newer release in State; download_verified() copies it from there, fetches the
 * archive into a locked work folder and verifies it, and install_downloaded() hands that archive
 * to the bundle code. So a check has to succeed before a download, and a download before a
 * separate install. State's mutex is held just for short reads and writes, while the Busy flag
 * keeps two transfers or installations from overlapping. Work folders are also guarded by flock,
 * which tells folders in use from abandoned ones.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/files.h"
#include "base/http.h"
#include "base/ids.h"
#include "base/logging.h"
#include "base/tasks.h"
#include "base/unique_fd.h"
#include "core/config.h"
#include "platform/os.h"
#include "update/bundle.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace updater {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* kBuildTree = "updates apply to installed copies; this is a development build running from its build tree";
// In bytes: 1 << 20 is 1,048,576, which the refusal text shows as 1024 KB.
constexpr size_t kManifestLimit = 1 << 20;

// Result of a verified download. Whoever takes it over must remove `work` in the end; dropping the
// struct releases the lock but leaves the folder on disk.
struct Downloaded {
  fs::path work;     // private folder beside the installed application
  fs::path archive;  // verified archive inside it
  std::string version;
  std::shared_ptr<UniqueFd> lock;  // held on `work` while it is in use
};

// Per-application state shared by the commands, which run as separate tasks. `m` guards the other
// fields and is not held across network or disk work.
struct State {
  std::mutex m;
  std::optional<manifest::Release> found;  // by the last check that found one
  std::optional<Downloaded> downloaded;
  bool busy = false;
};

State& state(core::App& app) { return app.state<State>(); }

// Marks the one download or installation that may run at a time.
class Busy {
 public:
  // Does not wait: a second caller gets ok() == false at once and is expected to give up. Setting
  // the flag again in that case changes nothing, as it was already true.
  explicit Busy(State& s) : s_(s) {
    std::lock_guard lk(s_.m);
    ok_ = !s_.busy;
    s_.busy = true;
  }
  ~Busy() {
    // A loser must not clear the flag, because it belongs to the operation still running.
    if (!ok_) return;
    std::lock_guard lk(s_.m);
    s_.busy = false;
  }
  bool ok() const { return ok_; }

 private:
  State& s_;
  bool ok_ = false;
};

// Best effort: errors are dropped, and a folder that survives can be picked up by
// remove_stale_work() once its lock is gone.
void remove_work(const fs::path& work) {
  std::error_code ec;
  if (!work.empty()) fs::remove_all(work, ec);
}

// A version text that does not parse falls back to a default Version instead of failing, so the
// comparisons always have a left and a right side.
manifest::Version running_version(const core::Context& ctx) {
  return manifest::parse_version(ctx.update_version).value_or(manifest::Version{});
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, or the loop would never end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
  return s;
}

// Common settings for the manifest and the archive. `limit` bounds the whole request; connecting
// gets at most 30 s of it, or less when the limit itself is shorter.
http::Request request(const core::Context& ctx, const std::string& url, std::chrono::milliseconds limit) {
  http::Request req;
  req.url = url;
  req.timeout = limit;
  req.connect_timeout = std::min<std::chrono::milliseconds>(limit, 30s);
  req.https_only = true;
  req.ca_file = ctx.update_ca_file;
  return req;
}

std::string transport_text(const http::Error& e, const std::string& what) {
  if (e.kind == http::ErrorKind::Scheme) return "the update server sent " + what + " from an address that is not HTTPS";
  return "network error while fetching " + what + ": " + e.message;
}

// The trusted comment's "version:" field, when it has one.
std::optional<std::string> comment_version(std::string_view comment) {
  // Splits at single spaces and tabs. For "timestamp:5\tversion:1.2.0" the first token ends at
  // index 11, the second starts at 12 and yields "1.2.0". Doubled separators just give empty
  // tokens, which match nothing.
  size_t i = 0;
  while (i < comment.size()) {
    size_t end = comment.find_first_of(" \t", i);
    std::string_view tok = comment.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (tok.starts_with("version:")) return std::string(tok.substr(8));
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return std::nullopt;
}

// Decodes and cross-checks the signing data before anything is downloaded. The key and the
// signature are each a whole minisign text wrapped in a further layer of Base64, hence the
// decoding before each parse. The trusted comment is only compared here; its own signature is
// checked later by minisign::verify_file(), so a pair returned from here proves nothing yet.
std::expected<std::pair<minisign::PublicKey, minisign::Signature>, std::string> signing_of(
    const core::Context& ctx, const manifest::Release& rel) {
  auto key_text = ids::base64_decode(ctx.update_pubkey);
  if (!key_text) return std::unexpected(std::string("the updater's pubkey is not Base64"));
  auto key = minisign::parse_public_key(*key_text);
  if (!key) return std::unexpected("the updater's pubkey is unusable: " + key.error());
  auto sig_text = ids::base64_decode(rel.signature);
  if (!sig_text) return std::unexpected(std::string("the update's signature is not Base64"));
  auto sig = minisign::parse_signature(*sig_text);
  if (!sig) return std::unexpected("update refused: " + sig.error());
  // An old signed build offered under a new number: the signed comment tells,
  // so it must tell.
  auto v = comment_version(sig->trusted_comment);
  if (!v) return std::unexpected(std::string("update refused: the signature's trusted comment names no version"));
  auto signed_version = manifest::parse_version(*v);
  // Compares parsed versions rather than text, and demands equality: a signed comment with a
  // higher number than the release JSON is refused as well.
  if (!signed_version || manifest::compare(*signed_version, rel.version) != 0)
    return std::unexpected("update refused: the signature's trusted comment names version " + *v +
                           ", the release JSON " + rel.version.text);
  return std::pair{*key, *sig};
}

// Emits the download's progress, a few events a second at most.
class Progress {
 public:
  // Sums up chunk sizes between events. Expected order is started(), add() per chunk, flush() for
  // the remainder, then finished() once the command has succeeded.
  explicit Progress(core::App& app) : app_(app) {}
  void started(std::optional<uint64_t> length) {
    ojson data = ojson::object();
    if (length) data["contentLength"] = *length;
    app_.emit(kProgressEvent, ojson{{"event", "Started"}, {"data", data}});
    // Starts the 100 ms window here; otherwise the first chunk, however small, would be measured
    // against the clock's epoch and sent at once.
    last_ = std::chrono::steady_clock::now();
  }
  void add(size_t n) {
    pending_ += n;
    auto now = std::chrono::steady_clock::now();
    // Sends when 4 MiB have piled up or 100 ms have passed, whichever comes first. Smaller amounts
    // wait for a later chunk or for the final flush().
    if (pending_ >= (4u << 20) || now - last_ >= 100ms) flush(now);
  }
  void flush(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    if (pending_ == 0) return;
    // chunkLength is the number of bytes since the previous event, not a running total; the
    // receiver has to add them up.
    app_.emit(kProgressEvent, ojson{{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
    last_ = now;
  }
  void finished() { app_.emit(kProgressEvent, ojson{{"event", "Finished"}}); }

 private:
  core::App& app_;
  uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// Rounds down to whole units of 1,048,576 bytes, so 1,572,864 bytes read as "1 MB".
std::string mb(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Work folders are made and cleared away under this lock, so that a folder
// is locked (flock) before anything else here can look at it.
std::mutex work_m;

// For an application folder /opt/Demo this gives ".Demo.update-". make_work() and
// remove_stale_work() both build on it, so a change here also makes folders left under the old
// prefix invisible to the cleanup.
std::string work_prefix(const core::Context& ctx) { return "." + ctx.update_app_dir.filename().string() + ".update-"; }

// Creates the private work folder beside the installed application (same file
// system, so the final step is a rename), locked for as long as it is in use.
std::expected<std::pair<fs::path, std::shared_ptr<UniqueFd>>, std::string> make_work(const core::Context& ctx) {
  // Covers the gap between mkdtemp and flock, in which a cleanup in this process could take the
  // new folder for an abandoned one.
  std::lock_guard lk(work_m);
  fs::path parent = ctx.update_app_dir.parent_path();
  std::string tmpl = (parent / (work_prefix(ctx) + "XXXXXX")).string();
  // Reads errno when called, so it has to run before any other call that could overwrite it.
  auto failed = [&] {
    return std::unexpected("cannot prepare the update beside " + ctx.update_app_dir.string() + ": " +
                           std::strerror(errno));
  };
  // mkdtemp replaces the six X in place, so from here on `tmpl` holds the real folder name. The
  // folder is created with access for its owner only.
  if (!::mkdtemp(tmpl.data())) return failed();
  auto lock = std::make_shared<UniqueFd>(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!*lock || ::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
    // The message is built before remove_work(), whose file operations may change errno.
    auto err = failed();
    remove_work(tmpl);
    return err;
  }
  // The lock is tied to the open descriptor, so it lasts until the last copy of this shared_ptr is
  // gone.
  return std::pair{fs::path(tmpl), std::move(lock)};
}

// Streams the archive to `file` without holding it in memory. On failure a partial file may
// remain; the caller removes the whole work folder.
std::expected<void, std::string> fetch_archive(core::App& app, const manifest::Release& rel, const fs::path& file,
                                               Progress& progress) {
  const auto& ctx = app.ctx();
  // O_EXCL insists on creating the file, so an existing file or link at that name is an error and
  // is never written through.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::string("cannot write the update: ") + std::strerror(errno));
  // Closes the descriptor on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::string refusal;  // why the transfer was abandoned, when it was
  uint64_t total = 0;
  const uint64_t limit = ctx.update_size_limit;
  const std::string too_big = "the update archive is larger than the limit of " + mb(limit);
  // Judges the response head before any body is stored: an error status or an announced size above
  // the limit ends the transfer early. Returning false abandons it, with the reason left in
  // `refusal`.
  auto on_head = [&](const http::Response& head) {
    if (!head.ok()) {
      refusal = "the update server answered " + head.status_text() + " for the update archive";
      return false;
    }
    std::optional<uint64_t> length;
    if (auto it = head.headers.find("content-length"); it != head.headers.end()) {
      char* end = nullptr;
      unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
      // Accepts the header only if the number reaches the end of the text: "1024" counts, "1024x"
      // is treated as no length. An unknown length is no error, as the sink counts the bytes
      // anyway.
      if (end && *end == '\0' && !it->second.empty()) length = v;
    }
    if (length && *length > limit) {
      refusal = too_big;
      return false;
    }
    progress.started(length);
    return true;
  };
  auto sink = [&](std::string_view chunk) {
    // Remembered because the write loop below consumes `chunk` down to nothing, and progress needs
    // the full size.
    const size_t size = chunk.size();
    total += size;
    // Checked against the bytes received, since Content-Length may be absent or too small. The
    // chunk that crosses the limit is not written.
    if (total > limit) {
      refusal = too_big;
      return false;
    }
    // write() may take only part of the data, so the loop drops what was written and goes on with
    // the rest. An interrupted call is simply repeated.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        refusal = std::string("cannot write the update: ") + std::strerror(errno);
        return false;
      }
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    progress.add(size);
    return true;
  };
  auto resp = http::send_to(request(ctx, rel.url, ctx.update_download_limit), sink, on_head);
  // Comes first because a callback that returned false knows the precise reason, while the
  // transport would report no more than an aborted transfer.
  if (!refusal.empty()) return std::unexpected(refusal);
  if (!resp) return std::unexpected(transport_text(resp.error(), "the update archive"));
  if (!resp->ok())
    return std::unexpected("the update server answered " + resp->status_text() + " for the update archive");
  progress.flush();
  // Brings out write errors that the system had postponed, before the archive is read back for
  // verification.
  if (::fsync(fd) != 0) return std::unexpected(std::string("cannot write the update: ") + std::strerror(errno));
  return {};
}

// Downloads and verifies the release found by the last check; the caller holds Busy.
std::expected<Downloaded, std::string> download_verified(core::App& app, Progress& progress) {
  // The refusals that need no network come first, so that a work folder is created only once the
  // release, its address, its version and its signing data have passed.
  const auto& ctx = app.ctx();
  if (ctx.update_from_build_tree) return std::unexpected(std::string(kBuildTree));
  std::optional<manifest::Release> rel;
  {
    // Works on a copy, so the mutex is free during the long transfer and a check running meanwhile
    // can replace `found` without affecting this download.
    std::lock_guard lk(state(app).m);
    rel = state(app).found;
  }
  if (!rel) return std::unexpected(std::string("no update to download; check for updates first"));
  if (!rel->url.starts_with("https://"))
    return std::unexpected("the update archive's address is not HTTPS: " + rel->url);
  // The check said newer; a replayed manifest must not get past this either.
  if (manifest::compare(rel->version, running_version(ctx)) <= 0)
    return std::unexpected("update refused: version " + rel->version.text + " is not newer than " + ctx.update_version);
  auto signing = signing_of(ctx, *rel);
  if (!signing) return std::unexpected(signing.error());

  auto made = make_work(ctx);
  if (!made) return std::unexpected(made.error());
  auto& [work, lock] = *made;
  fs::path archive = work / "update.tar.gz";
  if (auto ok = fetch_archive(app, *rel, archive, progress); !ok) {
    remove_work(work);
    return std::unexpected(ok.error());
  }
  // This is the step that ties the archive's bytes to the configured key. The path is returned to
  // callers only after it succeeds; otherwise the folder is deleted.
  if (auto ok = minisign::verify_file(signing->first, signing->second, archive); !ok) {
    remove_work(work);
    logging::line("updater", "update " + rel->version.text + " refused: " + ok.error());
    return std::unexpected("update refused: " + ok.error());
  }
  // Copies the shared lock into the result, so the folder stays locked when `made` goes out of
  // scope.
  return Downloaded{work, archive, rel->version.text, lock};
}

// Keeps one verified download; an older one is removed.
void keep_download(core::App& app, Downloaded d) {
  // The old entry is swapped out under the mutex but deleted after it is released, since removing
  // a folder can take a while. `old` keeps its lock until the deletion is done.
  std::optional<Downloaded> old;
  {
    std::lock_guard lk(state(app).m);
    old = std::move(state(app).downloaded);
    state(app).downloaded = std::move(d);
  }
  if (old) remove_work(old->work);
}

std::expected<void, std::string> install_downloaded(core::App& app, const Downloaded& d) {
  const auto& ctx = app.ctx();
  if (ctx.update_from_build_tree) return std::unexpected(std::string(kBuildTree));
  // A purely textual comparison: /opt/demo/bin/app against /opt/demo gives bin/app, while
  // /usr/bin/app gives a path starting with "..". An empty result means the two paths cannot be
  // related.
  fs::path exe_rel = ctx.exe_path.lexically_relative(ctx.update_app_dir);
  if (exe_rel.empty() || exe_rel.begin()->string() == "..")
    return std::unexpected("the running executable is not inside " + ctx.update_app_dir.string());
  auto ok = bundle::replace_folder(ctx.update_app_dir, exe_rel, d.archive, d.work);
  // Runs on success and on failure alike, so a failed installation needs a fresh download before
  // the next attempt.
  remove_work(d.work);  // the download, and after a swap the previous copy
  if (!ok) return std::unexpected("the update was not installed: " + ok.error());
  logging::line("updater", "installed version " + d.version + " in " + ctx.update_app_dir.string());
  return {};
}

// `status` is written only once a response has arrived; on a transport error or an oversized body
// it keeps the caller's value.
std::expected<std::string, std::string> fetch_manifest(const core::Context& ctx, const std::string& url, long& status) {
  if (!url.starts_with("https://")) return std::unexpected("the update endpoint is not HTTPS: " + url);
  std::string body;
  std::string refusal;
  auto resp = http::send_to(request(ctx, url, ctx.update_check_limit), [&](std::string_view chunk) {
    // Tested before appending, so `body` never grows past the limit.
    if (body.size() + chunk.size() > kManifestLimit) {
      refusal = "the release JSON is larger than " + std::to_string(kManifestLimit >> 10) + " KB";
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (!refusal.empty()) return std::unexpected(refusal);
  if (!resp) return std::unexpected(transport_text(resp.error(), "the release JSON"));
  status = resp->status;
  // 204 is let through by name, because check() reads it as "no update" rather than as a failure.
  if (status != 204 && !resp->ok())
    return std::unexpected("the update server answered " + resp->status_text() + " for the release JSON");
  return body;
}

}  // namespace

void remove_stale_work(const core::Context& ctx) {
  // Without a folder name there is no usable prefix to recognise work folders by, so nothing is
  // touched.
  if (ctx.update_from_build_tree || ctx.update_app_dir.empty() || !ctx.update_app_dir.has_filename()) return;
  const std::string prefix = work_prefix(ctx);
  std::lock_guard lk(work_m);
  std::error_code ec;
  for (fs::directory_iterator it(ctx.update_app_dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    // The 6 stands for the characters mkdtemp fills in: ".Demo.update-a1B2c3" matches the prefix
    // ".Demo.update-", a longer or shorter ending does not.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    // Ours: a real folder of this user that no running update holds.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Fails at once if another descriptor holds the lock, in this process or another. That also
    // spares a verified download that is still waiting in State to be installed.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code rm;
    // `fd` is still open here, so the folder stays locked while it is being deleted.
    fs::remove_all(p, rm);
    logging::line("updater", "removed the unfinished update " + p.string() + (rm ? ": " + rm.message() : ""));
  }
}

void fill_production_context(core::Context& c) {
  const auto& u = config::updater();
  c.update_endpoints = u.endpoints;
  c.update_pubkey = u.pubkey;
  c.update_version = config::identity().version;
  bool mac = c.os == platform::Os::Mac;
  c.update_target = platform::os_name(c.os);
  c.update_arch = platform::host_cpu(c.os) == platform::Cpu::Arm64 ? "aarch64" : "x86_64";
  c.update_bundle_kind = mac ? "app" : "folder";
  // The macOS bundle is Contents/MacOS/<exe> inside the .app; on Linux the
  // application folder is the executable's own.
  c.update_app_dir = mac ? c.exe_dir.parent_path().parent_path() : c.exe_dir;
  std::error_code ec;
  // Looks for CMakeCache.txt in the executable's folder and the two above it. For /src/build/bin
  // that is bin, build and src, so a cache in build marks a development build. The walk stops
  // early at the file system root.
  fs::path dir = c.exe_dir;
  for (int up = 0; up < 3 && !dir.empty() && dir.has_relative_path(); ++up, dir = dir.parent_path())
    if (fs::exists(dir / "CMakeCache.txt", ec)) c.update_from_build_tree = true;
}

std::vector<std::string> platform_keys(const core::Context& ctx) {
  std::string base = ctx.update_target + "-" + ctx.update_arch;
  return {base + "-" + ctx.update_bundle_kind, base};
}

core::Result check(core::App& app) {
  const auto& ctx = app.ctx();
  // Asked from a menu, the answer must be the truth, not "nothing newer".
  if (ctx.update_from_build_tree) return std::unexpected(std::string(kBuildTree));
  remove_stale_work(ctx);
  if (ctx.update_endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  std::string last_error;
  // Endpoints are tried in order, and the first usable answer decides, even if it says there is
  // nothing newer. Only transport, status and manifest errors lead on to the next one.
  for (const auto& endpoint : ctx.update_endpoints) {
    std::string url = replace_all(endpoint, "{{target}}", ctx.update_target);
    long status = 0;
    auto body = fetch_manifest(ctx, url, status);
    if (!body) {
      last_error = body.error();
      continue;  // the next endpoint may answer
    }
    if (status == 204) return nullptr;
    auto rel = manifest::parse(*body, platform_keys(ctx));
    if (!rel) {
      last_error = rel.error();
      continue;
    }
    if (manifest::compare(rel->version, running_version(ctx)) <= 0) {
      std::lock_guard lk(state(app).m);
      // Forgets a release remembered earlier, so a later download() does not fetch something this
      // check no longer offers.
      state(app).found.reset();
      return nullptr;
    }
    // The answer is built before `rel` is moved into State below.
    ojson out{{"version", rel->version.text}, {"body", rel->notes}};
    out["date"] = rel->pub_date ? ojson(*rel->pub_date) : ojson(nullptr);
    std::lock_guard lk(state(app).m);
    state(app).found = std::move(*rel);
    return out;
  }
  // Reached only when every endpoint failed; the text is that of the last one tried.
  return std::unexpected(last_error);
}

core::Result download(core::App& app) {
  Busy busy(state(app));
  if (!busy.ok()) return std::unexpected(std::string("an update is already being downloaded or installed"));
  Progress progress(app);
  auto d = download_verified(app, progress);
  if (!d) return std::unexpected(d.error());
  // Stored before the Finished event goes out, so a page that reacts to it finds the download in
  // place.
  keep_download(app, std::move(*d));
  progress.finished();
  return nullptr;
}

core::Result install(core::App& app) {
  Busy busy(state(app));
  if (!busy.ok()) return std::unexpected(std::string("an update is already being downloaded or installed"));
  std::optional<Downloaded> d;
  {
    std::lock_guard lk(state(app).m);
    d = std::move(state(app).downloaded);
    // Moving from an optional leaves it engaged with a hollow value, so it has to be emptied
    // explicitly, or a second install would see a download that is gone.
    state(app).downloaded.reset();
  }
  if (!d) return std::unexpected(std::string("no verified update to install; download it first"));
  if (auto ok = install_downloaded(app, *d); !ok) return std::unexpected(ok.error());
  return nullptr;
}

// One Busy spans both halves, so no other download or install can slip in between. The download
// stays in this function and never enters State.
core::Result download_and_install(core::App& app) {
  Busy busy(state(app));
  if (!busy.ok()) return std::unexpected(std::string("an update is already being downloaded or installed"));
  Progress progress(app);
  auto d = download_verified(app, progress);
  if (!d) return std::unexpected(d.error());
  if (auto ok = install_downloaded(app, *d); !ok) return std::unexpected(ok.error());
  progress.finished();
  return nullptr;
}

bool invoke_builtin(core::App& app, const std::string& command, core::Resolver resolve) {
  core::Result (*fn)(core::App&) = nullptr;
  if (command == "check") fn = check;
  else if (command == "download") fn = download;
  else if (command == "install") fn = install;
  else if (command == "download_and_install") fn = download_and_install;
  // Returns without calling `resolve`, which leaves answering an unknown command to the caller.
  if (!fn) return false;
  // The task refers to `app` by reference, so the application has to outlive it.
  tasks::spawn([&app, fn, command, resolve = std::move(resolve)] {
    auto r = fn(app);
    // Logged before the result is moved into `resolve`.
    if (!r) logging::line("updater", command + ": " + r.error());
    resolve(std::move(r));
  });
  return true;
}

std::vector<std::string> restart_argv(const core::Context& ctx) {
  std::vector<std::string> argv{ctx.exe_path.string()};
  // This process's arguments, NUL-separated (Linux); none where unreadable.
  auto cmdline = files::read_file("/proc/self/cmdline");
  if (!cmdline) return argv;
  std::string_view rest = *cmdline;
  // Entry 0 is skipped because exe_path already stands in its place. With "old\0--x\0\0" the loop
  // adds "--x" and then an empty argument, so empty arguments survive and later ones keep their
  // position.
  for (size_t i = 0; !rest.empty(); ++i) {
    size_t nul = rest.find('\0');
    if (i > 0) argv.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return argv;
}

}  // namespace updater
