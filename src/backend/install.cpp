/*
 * Installs and removes the agent programs for the current user, either by feeding a fetched script
 * to a shell or by unpacking a release archive and switching symbolic links to it. The registered
 * commands find a backend by name; installing goes through that backend's own install method,
 * while removal runs its script here. Download locations, digests and time limits are read from
 * the context's Section, so fill_production_context has to run before an install. Output of script
 * children and progress leave as events, whereas failures travel back as text and become the
 * command's error.
 */
#include "backend/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/claude.h"
#include "backend/codex.h"
#include "backend/lifecycle.h"
#include "base/http.h"
#include "base/ids.h"
#include "base/json_util.h"
#include "base/process.h"
#include "base/streamed_child.h"
#include "base/text.h"
#include "core/storage.h"

namespace fs = std::filesystem;

namespace install {

namespace {

// Production hosts.
constexpr const char* kClaudeInstallScriptUrl = "https://claude.ai/install.sh";
constexpr const char* kClaudeReleaseBase =
    "https://storage.googleapis.com/claude-code-dist-86c565f3-f756-42ad-8dfa-d59b1c096819";
constexpr const char* kCodexReleaseBase = "https://github.com";

// Pinned digests. The vendor changes its install script without notice, so it is
// trusted by where it comes from (HTTPS from the vendor's host, redirects only
// within that host) and what it installs is checked against the release
// manifest; a digest filled in here is checked as well. The Codex archive is
// held to its digest: an empty value matches nothing, so an unpinned archive is
// always refused.
constexpr const char* kClaudeInstallScriptSha256 = "";
struct AssetDigest {
  const char* asset;
  const char* sha256;
};
constexpr AssetDigest kCodexArchiveSha256[] = {
    {"codex-package-aarch64-apple-darwin.tar.gz", ""},
    {"codex-package-x86_64-unknown-linux-musl.tar.gz", ""},
    {"codex-package-aarch64-unknown-linux-musl.tar.gz", ""},
};

std::string shown_digest(const std::string& pinned) { return pinned.empty() ? "(none pinned)" : pinned; }

// File names are raw bytes and need not be valid UTF-8, so they are converted before they go into
// an error message.
std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

// Reads errno when called, so it has to come right after the failed system call, before another
// call can overwrite it.
std::string errno_text() { return proc::os_error(errno); }

// Runs one installer or removal child, each output line going out as it comes
// ("out" or "err"). The error is the start failure.
struct StreamedRun {
  proc::ExitStatus status;
  // Set when feeding standard input failed. The text may be empty, so callers test for presence,
  // not for content.
  std::optional<std::string> input_error;
  bool timed_out = false;
};
// A child that timed out or exited with a failure still gives a StreamedRun, so callers must look
// at timed_out and status themselves.
std::expected<StreamedRun, std::string> run_streamed(core::App& app, const std::string& name, proc::Options command,
                                                     std::optional<std::string> input) {
  streamed_child::Spec spec;
  spec.command = std::move(command);
  spec.input = std::move(input);
  spec.limit = app.ctx().section<Section>().install_script_limit;
  // The callback borrows app and name by reference, so both must live until the last line has been
  // delivered.
  spec.on_line = [&](streamed_child::Stream stream, std::string_view line) {
    emit_install(app, name, stream == streamed_child::Stream::Out ? "out" : "err", std::string(line));
  };
  auto run = streamed_child::run(std::move(spec));
  if (!run) return std::unexpected(run.error());
  return StreamedRun{run->status, run->input_error, run->timed_out};
}

// The limit covers the whole transfer. Redirects stay at the request's default here;
// fetch_same_origin turns them off for its own requests.
http::Request download(const core::Context& ctx, std::string url) {
  http::Request req;
  req.url = std::move(url);
  req.timeout = ctx.section<Section>().install_download_limit;
  return req;
}

// "https://host:port" of an absolute URL; empty when it has none.
std::string origin_of(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  // A URL without path, query or fragment gives npos here, and substr then keeps the whole text.
  size_t path = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, path));
}

// Fetches a URL, following redirects only to the same scheme, host and port.
std::expected<http::Response, std::string> fetch_same_origin(const core::Context& ctx, const std::string& url,
                                                             const std::string& what) {
  // Taken once from the first URL, so every hop is held to the starting origin and not to that of
  // the hop before.
  const std::string origin = origin_of(url);
  std::string next = url;
  // hops counts the redirects already followed. Those met at 0 to 4 are followed; at 5 the
  // redirect answer itself is returned, so at most six requests go out.
  for (int hops = 0;; ++hops) {
    auto req = download(ctx, next);
    // Automatic following would contact the next host before its origin could be compared.
    req.follow_redirects = false;
    auto resp = http::send(req);
    if (!resp) return std::unexpected("failed to fetch " + what + ": " + resp.error().message);
    // Error statuses are returned as responses too, so the caller has to check the status. 304
    // carries no new location and counts as a final answer.
    if (resp->status < 300 || resp->status >= 400 || resp->status == 304) return std::move(*resp);
    auto loc = resp->headers.find("location");
    if (loc == resp->headers.end() || hops >= 5) return std::move(*resp);
    const std::string& to = loc->second;
    // "/a.sh" is joined to the origin. "//host/a.sh" would name another host, so it stays as it
    // is, has no scheme and fails the origin check below.
    next = to.starts_with("/") && !to.starts_with("//") ? origin + to : to;
    // Origins are compared as text: another scheme, another port or even a spelled-out ":443"
    // counts as a different host.
    if (origin_of(next) != origin) return std::unexpected(what + " redirected to another host: " + origin_of(next));
  }
}

// Writes `data` to a new file that nobody else can have prepared: an exclusive
// create of a fresh name, readable by the user alone.
std::expected<fs::path, std::string> write_private_temp(const fs::path& dir, const std::string& prefix,
                                                        const std::string& suffix, std::string_view data) {
  std::string tmpl = (dir / (prefix + "XXXXXX" + suffix)).string();
  // mkstemps replaces the six X characters in place, so tmpl holds the real name afterwards. The
  // suffix length, 7 for ".tar.gz", tells it where they end.
  int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return std::unexpected(errno_text());
  fs::path path = tmpl;
  // A write may take only part of the data, so each round drops what was written and goes on with
  // the rest.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is made before close, which may change errno. A result of 0 sets no errno and
      // gets a fixed message.
      std::string e = n < 0 ? errno_text() : std::string("failed to write whole buffer");
      ::close(fd);
      return std::unexpected(e);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // close can report a write error that was held back until then, so the path is handed out only
  // after it succeeds.
  if (::close(fd) < 0) return std::unexpected(errno_text());
  return path;
}

}  // namespace

// Every processor other than Arm64 is taken for x64.
std::string claude_platform_key(platform::Os os, platform::Cpu cpu) {
  return platform::os_name(os) + "-" + (cpu == platform::Cpu::Arm64 ? "arm64" : "x64");
}

// Every system other than Mac gets the musl Linux build. The result must match an entry of
// kCodexArchiveSha256 letter for letter, or no digest is found for it.
std::string codex_asset_name(platform::Os os, platform::Cpu cpu) {
  std::string arch = cpu == platform::Cpu::Arm64 ? "aarch64" : "x86_64";
  std::string target = os == platform::Os::Mac ? arch + "-apple-darwin" : arch + "-unknown-linux-musl";
  return "codex-package-" + target + ".tar.gz";
}

// ctx.os must be set beforehand, since the processor lookup and both release names depend on it.
// The two time limits are left as they are.
void fill_production_context(core::Context& ctx) {
  const auto cpu = platform::host_cpu(ctx.os);
  Section& s = ctx.section<Section>();
  s.claude_install_script_url = kClaudeInstallScriptUrl;
  s.claude_install_script_sha256 = kClaudeInstallScriptSha256;
  s.claude_release_base = kClaudeReleaseBase;
  s.claude_platform = claude_platform_key(ctx.os, cpu);
  s.codex_release_base = kCodexReleaseBase;
  s.codex_asset = codex_asset_name(ctx.os, cpu);
  // Cleared first, so a digest from an earlier call cannot remain when no table entry fits the
  // asset.
  s.codex_archive_sha256.clear();
  for (const auto& d : kCodexArchiveSha256)
    if (s.codex_asset == d.asset) s.codex_archive_sha256 = d.sha256;
}

void emit_install(core::App& app, const std::string& backend, const std::string& kind, const std::string& line) {
  ojson ev = ojson::object();
  ev["backend"] = backend;
  ev["kind"] = kind;
  ev["line"] = line;
  try {
    app.emit("install-event", ev);
  } catch (...) {
    // Progress is best effort; it never fails the installation.
  }
}

std::string sha256_hex(std::string_view bytes) { return ids::sha256_hex(bytes); }

// symlink cannot replace an existing name but rename can, atomically, so `link` shows either the
// old or the new target at any moment. A leftover `temp` is removed first. `temp` must be on the
// same file system as `link`, which is why callers put it in the same folder. If `link` is a real
// directory, the rename fails and the directory stays.
std::expected<void, std::string> replace_symlink(const fs::path& target, const fs::path& link, const fs::path& temp) {
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) < 0)
    return std::unexpected("create link " + path_text(temp) + ": " + errno_text());
  if (::rename(temp.c_str(), link.c_str()) < 0)
    return std::unexpected("activate link " + path_text(link) + ": " + errno_text());
  return {};
}

std::expected<void, std::string> run_official_install_script(core::App& app, const std::string& name,
                                                             const std::string& url, const std::string& sha256,
                                                             const std::string& program,
                                                             const std::vector<std::string>& extra) {
  auto resp = fetch_same_origin(app.ctx(), url, name + " installer");
  if (!resp) return std::unexpected(resp.error());
  if (!resp->ok()) return std::unexpected(name + " installer fetch returned HTTP " + resp->status_text());
  // A pinned digest, when there is one, admits only that script.
  if (std::string got = sha256_hex(resp->body); !sha256.empty() && got != sha256)
    return std::unexpected(name + " installer checksum mismatch — expected " + sha256 + ", got " + got);
  // The digest above is taken over the raw bytes; replacing invalid UTF-8 before it would change
  // the hash.
  std::string script = text::utf8_lossy(resp->body);

  proc::Options o;
  // "-s" makes the shell read its commands from standard input, and "--" ends its own options.
  // With extra = {"2.1.211"} the command is "bash -s -- 2.1.211", and the script sees the version
  // as its first argument.
  o.argv = {program, "-s"};
  if (!extra.empty()) {
    o.argv.push_back("--");
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
  }
  // The script goes to standard input while both outputs are read, so a script
  // that prints a lot before it has read itself to the end cannot stall.
  auto run = run_streamed(app, name, o, std::move(script));
  if (!run) return std::unexpected("failed to spawn " + name + " installer (" + program + "): " + run.error());
  // Tested first, because a child that was cut short may also show an input error or a failing
  // status, which would hide the cause.
  if (run->timed_out) return std::unexpected("install " + name + " timed out");
  if (run->input_error) {
    std::string e = run->input_error->empty() ? std::string("failed to write whole buffer") : *run->input_error;
    return std::unexpected("failed to write script to " + program + " stdin: " + e);
  }
  if (!run->status.success()) return std::unexpected("install " + name + " failed with " + run->status.to_string());
  return {};
}

std::expected<void, std::string> verify_claude_binary(const core::Context& ctx, const std::string& version) {
  const Section& src = ctx.section<Section>();
  const std::string& platform = src.claude_platform;
  auto resp =
      http::send(download(ctx, src.claude_release_base + "/claude-code-releases/" + version + "/manifest.json"));
  if (!resp) return std::unexpected("fetch claude manifest: " + resp.error().message);
  auto manifest = json_util::parse_strict(resp->body);
  if (!manifest) return std::unexpected("parse claude manifest: " + manifest.error());
  // Points into manifest and stays null unless the platform's entry has a checksum member; a value
  // that is not a string is refused below.
  const ojson* checksum = nullptr;
  if (manifest->is_object() && manifest->contains("platforms")) {
    // This reference is const, and nlohmann's const operator[] must not be given a missing key, so
    // each lookup is preceded by contains.
    const auto& platforms = (*manifest)["platforms"];
    if (platforms.is_object() && platforms.contains(platform) && platforms[platform].is_object() &&
        platforms[platform].contains("checksum"))
      checksum = &platforms[platform]["checksum"];
  }
  if (!checksum || !checksum->is_string()) return std::unexpected("manifest has no checksum for platform " + platform);
  std::string expected = checksum->get<std::string>();

  auto home = storage::home_dir();
  if (!home) return std::unexpected(home.error());
  // For version 2.1.211 on "linux-x64" this is ~/.claude/downloads/claude-2.1.211-linux-x64.
  fs::path file = *home / ".claude/downloads" / ("claude-" + version + "-" + platform);
  struct stat st {};
  if (::stat(file.c_str(), &st) < 0) return {};  // the script keeps no copy: nothing to compare
  std::string bytes;
  {
    // Close-on-exec keeps the descriptor out of children started meanwhile by other threads.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("read claude binary: " + errno_text());
    bytes = proc::read_all(fd);
    ::close(fd);
  }
  std::string got = sha256_hex(bytes);
  // Compared as text: sha256_hex gives lower-case digits, so a manifest digest in capitals would
  // not match.
  if (got != expected)
    return std::unexpected("claude binary checksum mismatch — expected " + expected + ", got " + got);
  return {};
}

// Each step returns its own error at once, so the "done" event goes out only when all of them
// passed. A failure after the script has run does not undo what it installed.
std::expected<void, std::string> install_claude(core::App& app) {
  const auto& ctx = app.ctx();
  const Section& src = ctx.section<Section>();
  const std::string name(backend::CLAUDE.id());
  const std::string version = CLAUDE_CODE_VERSION;
  if (auto r = run_official_install_script(app, name, src.claude_install_script_url, src.claude_install_script_sha256,
                                           "bash", {version});
      !r)
    return r;
  auto reported = lifecycle::check_claude();
  if (!reported) return std::unexpected("claude installer finished but the binary isn't runnable: " + reported.error());
  // A substring test, since the program may print more than the bare number.
  if (reported->find(version) == std::string::npos)
    return std::unexpected("claude installed but reports '" + *reported + "', expected version " + version);
  if (auto r = verify_claude_binary(ctx, version); !r) return r;
  emit_install(app, name, "done", "installed claude " + version);
  return {};
}

// Everything up to the renames works in the staging folder, so a failure there leaves an existing
// installation as it was. After that, roll_back restores the earlier state until both links are
// switched.
std::expected<void, std::string> install_codex(core::App& app) {
  const auto& ctx = app.ctx();
  const Section& src = ctx.section<Section>();
  const std::string name(backend::CODEX.id());
  const std::string version = CODEX_VERSION;
  emit_install(app, name, "stdout", "downloading codex " + version);

  // fetch_same_origin would not do here, because GitHub redirects release files to another host.
  // The digest below holds the content to account instead.
  auto resp = http::send(download(
      ctx, src.codex_release_base + "/openai/codex/releases/download/rust-v" + version + "/" + src.codex_asset));
  if (!resp) return std::unexpected("failed to download codex " + version + ": " + resp.error().message);
  if (!resp->ok()) return std::unexpected("codex download returned HTTP " + resp->status_text());
  std::string got = sha256_hex(resp->body);
  // This stands before the first write, so an archive with another digest never reaches the disk
  // or tar.
  if (got != src.codex_archive_sha256)
    return std::unexpected("codex archive checksum mismatch — expected " + shown_digest(src.codex_archive_sha256) +
                           ", got " + got);

  auto home_dir = storage::home_dir();
  if (!home_dir) return std::unexpected(home_dir.error());
  std::error_code ec;
  // A relative link target is resolved from the link's own folder, so the paths that become
  // targets must be absolute.
  const fs::path home = fs::absolute(*home_dir, ec);
  // Keeps the working names of two running processes apart. Later calls in one process reuse the
  // same names, hence the clearing of staging and previous before use.
  const std::string pid = std::to_string(::getpid());
  const fs::path standalone = home / ".codex/standalone";
  const fs::path releases = standalone / "releases";
  const fs::path release = releases / version;
  // Lies beside releases so that a plain rename can activate it; rename does not work across file
  // systems.
  const fs::path staging = standalone / (".zudozudevu-stage-" + pid);
  const fs::path current = standalone / "current";
  const fs::path user_bin = home / ".local/bin";
  const fs::path user_link = user_bin / "codex";

  fs::remove_all(staging, ec);
  // Also creates the standalone folder, which the archive file below needs.
  if (fs::create_directories(staging, ec); ec)
    return std::unexpected("create codex staging directory: " + ec.message());

  // The archive goes to a fresh private file under the user's own folder, not to
  // a name in the shared temporary folder that another user could prepare.
  auto archive = write_private_temp(standalone, ".zudozudevu-codex-", ".tar.gz", resp->body);
  if (!archive) return std::unexpected("write codex archive: " + archive.error());

  proc::Options tar;
  tar.argv = {"tar", "-xzf", archive->string(), "-C", staging.string()};
  auto extracted = proc::run(tar);
  // Done before the result is looked at, so no outcome of tar leaves the archive behind.
  fs::remove(*archive, ec);
  if (!extracted) return std::unexpected("extract codex archive: " + extracted.error());
  if (!extracted->status.success()) {
    fs::remove_all(staging, ec);
    return std::unexpected("extract codex archive: " + std::string(text::trim(text::utf8_lossy(extracted->err))));
  }
  // Checks the layout while nothing in use has been moved yet.
  if (!fs::is_regular_file(staging / "bin/codex", ec)) {
    fs::remove_all(staging, ec);
    return std::unexpected(std::string("verified codex archive did not contain bin/codex"));
  }

  if (fs::create_directories(releases, ec); ec)
    return std::unexpected("create codex releases directory: " + ec.message());

  // A release of the same version is moved aside, not deleted, until the new one
  // and both links are in place: a failure on the way puts it back, so the
  // programs that worked before still work.
  const fs::path previous = releases / ("." + version + "-previous-" + pid);
  fs::remove_all(previous, ec);
  // symlink_status does not follow links, so even a dangling link under the release name is
  // noticed and moved aside.
  const bool had_previous = fs::exists(fs::symlink_status(release, ec));
  if (had_previous && ::rename(release.c_str(), previous.c_str()) < 0)
    return std::unexpected("activate codex release: " + errno_text());
  // rename cannot replace a directory that has files in it, which is why the old release had to
  // move away first.
  if (::rename(staging.c_str(), release.c_str()) < 0) {
    // Saved before the restoring rename below can change errno. No link has been touched yet, so
    // putting the directory back is enough.
    std::string e = errno_text();
    if (had_previous) ::rename(previous.c_str(), release.c_str());
    return std::unexpected("activate codex release: " + e);
  }

  std::optional<fs::path> old_current;
  // Keeps the target path itself. If it names this same version, it is valid again once roll_back
  // has put the previous release back.
  if (fs::is_symlink(current, ec)) old_current = fs::read_symlink(current, ec);
  bool current_switched = false;
  // Undoes the link first, then the release directory, and ignores errors on the way so that the
  // caller gets the original cause. Without a previous release the new directory stays, but
  // current no longer leads to it.
  auto roll_back = [&](std::string error) -> std::expected<void, std::string> {
    std::error_code ignored;
    if (current_switched) {
      if (old_current) (void)replace_symlink(*old_current, current, standalone / (".current-" + pid));
      else fs::remove(current, ignored);
    }
    if (had_previous) {
      fs::remove_all(release, ignored);
      ::rename(previous.c_str(), release.c_str());
    }
    return std::unexpected(std::move(error));
  };

  if (fs::create_directories(user_bin, ec); ec) return roll_back("create user bin directory: " + ec.message());
  if (auto r = replace_symlink(release, current, standalone / (".current-" + pid)); !r) return roll_back(r.error());
  // Set only after success: a failed replace_symlink leaves current unchanged, so there would be
  // nothing to restore.
  current_switched = true;
  // The user's link goes through current, not to the release, so changing versions only means
  // switching current. The chain is ~/.local/bin/codex, standalone/current/bin/codex,
  // releases/0.146.0/bin/codex.
  if (auto r = replace_symlink(current / "bin/codex", user_link, user_bin / (".codex-" + pid)); !r)
    return roll_back(r.error());
  // From here roll_back can no longer be used; a failed version check below reports an error and
  // leaves the new release active.
  if (had_previous) fs::remove_all(previous, ec);

  auto reported = lifecycle::check_codex();
  if (!reported) return std::unexpected("codex installer finished but the binary isn't on PATH: " + reported.error());
  if (reported->find(version) == std::string::npos)
    return std::unexpected("codex installed but reports '" + *reported + "', expected version " + version);
  emit_install(app, name, "done", "installed codex " + version);
  return {};
}

std::expected<void, std::string> uninstall(core::App& app, const std::string& name) {
  auto be = backend::backend_by_id(name);
  // An unknown name and a backend without a removal script both leave this empty and end in the
  // same error.
  std::string script = be ? (*be)->removal_script() : std::string();
  if (script.empty()) return std::unexpected("uninstall_backend: nothing to uninstall for " + name);

  proc::Options o;
  o.argv = {"bash", "-c", script};
  // No input is passed, so input_error needs no check here.
  auto run = run_streamed(app, name, o, std::nullopt);
  if (!run) return std::unexpected("failed to spawn " + name + " uninstaller: " + run.error());
  if (run->timed_out) return std::unexpected("uninstall " + name + " timed out");
  if (!run->status.success()) return std::unexpected("uninstall " + name + " failed with " + run->status.to_string());
  emit_install(app, name, "done", "uninstalled " + name);
  return {};
}

void register_commands(core::CommandTable& t) {
  t.add("install_backend", {"name"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto name = a.str("name");
    auto be = backend::backend_by_id(name);
    if (!be) return std::unexpected("install_backend: unknown backend " + name);
    // The backend's message is passed on unchanged; success is answered with JSON null.
    if (auto r = (*be)->install(app); !r) return std::unexpected(r.error());
    return ojson(nullptr);
  });
  t.add("uninstall_backend", {"name"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto name = a.str("name");
    // No lookup is needed before this, as uninstall reports unknown names itself.
    if (auto r = uninstall(app, name); !r) return std::unexpected(r.error());
    return ojson(nullptr);
  });
}

}  // namespace install
