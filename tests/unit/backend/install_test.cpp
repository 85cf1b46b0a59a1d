/*
 * Drives the install and uninstall commands through core::dispatch against a loopback HTTP server
 * and a temporary home folder. A test first registers responses with the serve functions of
 * InstallEnv, which may also pin a digest in the application's context; call() then dispatches a
 * command and blocks for its answer, and events() reads back what the sink recorded meanwhile. The
 * installed programs are small shell scripts that really run, so a version check sees whatever
 * PATH finds first. The last two tests need no server: they check platform naming and symlink
 * replacement directly.
 */
#include "backend/install.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "base/ids.h"
#include "base/process.h"
#include "base/tasks.h"
#include "core/dispatcher.h"
#include "support/http_server.h"
#include "support/process_groups.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Must agree with codex_asset in context() and with the version 0.146.0 in the expected events:
// the release base is the bare server address, so this is the whole path the download asks for.
const std::string kCodexPath = "/openai/codex/releases/download/rust-v0.146.0/codex-test.tar.gz";
const std::string kManifestPath = "/claude-code-releases/2.1.211/manifest.json";

// A home folder, the download hosts on a loopback server and an application
// whose context points at them. The user's .local/bin comes first on PATH, as
// start-up arranges.
struct InstallEnv {
  // The member order matters. PATH is built from home, the server's handler uses m and routes, and
  // application comes last because context() reads the server's address and the application is
  // given the sink. Destruction runs in reverse, so the application goes before everything it was
  // built on.
  testenv::TempHome home;
  // The previous PATH is kept behind the new entry, so that sh, tar and awk are still found.
  testenv::ScopedEnv path{"PATH", (home.path() / ".local/bin").string() + ":" + std::getenv("PATH")};
  // Guards routes, which the server's handler reads while a test may be replacing a response
  // through serve().
  std::mutex m;
  std::map<std::string, testenv::HttpResponse> routes;
  // The response is copied out under the lock. A path without a route answers 404 with an HTML
  // body, which some tests rely on: a manifest that was not served is therefore also text that
  // does not parse as JSON.
  testenv::HttpServer server{[this](const testenv::HttpRequest& r) {
    std::lock_guard lk(m);
    auto it = routes.find(r.path);
    return it == routes.end() ? testenv::HttpResponse{404, "<html>not here</html>", "text/html"} : it->second;
  }};
  testenv::RecordingSink sink;
  core::App application{context(), sink};

  // Fixes the platform and the asset name, so that the expected paths and messages are the same on
  // whichever machine the tests run. No digests are set here; serve_script() and serve_archive()
  // add them later through mutable_ctx().
  core::Context context() {
    core::Context c;
    auto& s = c.section<install::Section>();
    s.claude_install_script_url = server.base_url() + "/install.sh";
    s.claude_release_base = server.base_url();
    s.claude_platform = "linux-x64";
    s.codex_release_base = server.base_url();
    s.codex_asset = "codex-test.tar.gz";
    s.install_download_limit = 10s;
    return c;
  }

  // Replaces an earlier response for the same path but leaves a pinned digest alone. Tests use
  // this to serve a body that no longer matches: first serve_script() or serve_archive(), then
  // serve() on the same path.
  void serve(const std::string& path, testenv::HttpResponse r) {
    std::lock_guard lk(m);
    routes[path] = std::move(r);
  }
  // Serves the script and pins its digest.
  void serve_script(const std::string& script) {
    serve("/install.sh", {200, script, "text/plain"});
    application.mutable_ctx().section<install::Section>().claude_install_script_sha256 = ids::sha256_hex(script);
  }
  // Pins the digest of exactly these bytes, so even a body that is no archive gets past the digest
  // check and fails at extraction.
  void serve_archive(const std::string& bytes) {
    serve(kCodexPath, {200, bytes, "application/gzip"});
    application.mutable_ctx().section<install::Section>().codex_archive_sha256 = ids::sha256_hex(bytes);
  }

  // Turns the callback interface into a blocking call. The one-shot is shared with the callback,
  // so an answer that arrives after the wait has given up still has somewhere to go.
  core::Result call(const std::string& name, json args) {
    auto done = std::make_shared<tasks::OneShot<core::Result>>();
    EXPECT_TRUE(
        core::dispatch(application, name, std::move(args), [done](core::Result r) { done->set(std::move(r)); }));
    auto r = done->wait_for(30s);
    EXPECT_TRUE(r) << name << " never answered";
    // A missing answer becomes an error result, so callers can go on to their own checks without
    // dereferencing an empty optional.
    return r ? *r : core::Result(std::unexpected(std::string("no answer")));
  }

  // install-event payloads as "kind:line", checking the backend on the way.
  std::vector<std::string> events(const std::string& backend) const {
    std::vector<std::string> out;
    for (auto& e : sink.named("install-event")) {
      EXPECT_EQ(e.payload["backend"], backend);
      // The three fields are backend, kind and line; a further one would fail here.
      EXPECT_EQ(e.payload.size(), 3u);
      out.push_back(e.payload["kind"].get<std::string>() + ":" + e.payload["line"].get<std::string>());
    }
    return out;
  }

  fs::path standalone() const { return home.path() / ".codex/standalone"; }
};

// A script standing in for the vendor's installer: puts a `claude` that
// reports the version it was asked for, and keeps a downloaded program file.
std::string claude_script(const std::string& extra = "") {
  return R"SH(set -e
v="$1"
echo "Installing Claude Code $v"
echo "checking space" >&2
mkdir -p "$HOME/.local/bin" "$HOME/.claude/downloads"
printf '#!/bin/sh\necho "%s (Claude Code)"\n' "$v" > "$HOME/.local/bin/claude"
chmod +x "$HOME/.local/bin/claude"
printf 'program-bytes' > "$HOME/.claude/downloads/claude-$v-linux-x64"
)SH" + extra +
         "printf 'all done'\n";
}

// The checksum is taken as given and may be any text, such as "UPPER". The size 13 is the length
// of "program-bytes", the content claude_script() writes.
std::string manifest_for(const std::string& checksum) {
  return json{{"version", "2.1.211"}, {"platforms", {{"linux-x64", {{"checksum", checksum}, {"size", 13}}}}}}.dump();
}

// A gzip'd tar of the given files (relative path -> content), each executable.
std::string make_archive(const std::map<std::string, std::string>& files) {
  testenv::TempDir dir;
  for (auto& [rel, content] : files) {
    testenv::write(dir.path() / "tree" / rel, content);
    fs::permissions(dir.path() / "tree" / rel, fs::perms::owner_all);
  }
  // Gives tar a folder to enter even when the map of files is empty.
  fs::create_directories(dir.path() / "tree");
  proc::Options o;
  // Entering the tree with -C and packing "." keeps the temporary path out of the member names:
  // "bin/codex" is stored as "./bin/codex" and unpacks directly below the target folder.
  o.argv = {"tar", "-czf", (dir.path() / "a.tar.gz").string(), "-C", (dir.path() / "tree").string(), "."};
  auto r = proc::run(o);
  EXPECT_TRUE(r && r->status.success());
  return testenv::read(dir.path() / "a.tar.gz");
}

// The text lands between double quotes in a shell script, so it must not contain quotes, dollar
// signs or backquotes. The program ignores its arguments and prints the same line for --version as
// for anything else.
std::string codex_program(const std::string& says) { return "#!/bin/sh\necho \"" + says + "\"\n"; }

// Finds codex through PATH as a user's shell would, so the result shows which installation wins.
// If the program cannot be run, the error text is returned and appears in the failed comparison.
std::string run_codex() {
  proc::Options o;
  o.argv = {"codex", "--version"};
  auto r = proc::run(o);
  return r ? r->out : r.error();
}

}  // namespace

TEST(InstallClaude, StreamsTheScriptThenChecksVersionAndProgramFile) {
  InstallEnv env;
  env.serve_script(claude_script());
  env.serve(kManifestPath, {200, manifest_for(ids::sha256_hex("program-bytes"))});

  auto r = env.call("install_backend", {{"name", "claude"}});
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());

  auto ev = env.events("claude");
  // Three script lines and the closing event. The assertion also protects the end() - 1 below from
  // an empty list.
  ASSERT_EQ(ev.size(), 4u);
  std::vector<std::string> lines(ev.begin(), ev.end() - 1);
  std::sort(lines.begin(), lines.end());  // the two streams interleave freely
  EXPECT_EQ(lines,
            (std::vector<std::string>{"err:checking space", "out:Installing Claude Code 2.1.211", "out:all done"}));
  EXPECT_EQ(ev.back(), "done:installed claude 2.1.211");
  auto reqs = env.server.requests();
  // The first request fetched the script; the manifest is asked for second, after it.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, kManifestPath);
}

TEST(InstallClaude, Failures) {
  // The digest of the file claude_script() leaves in the downloads folder, which is what the
  // manifest's checksum is compared with.
  const std::string good = ids::sha256_hex("program-bytes");
  struct Case {
    std::string what;
    std::string script;  // served as the pinned script
    // With nullopt the manifest path answers the 404 page. The first three cases still expect
    // their own errors, so exit status and version are judged before the manifest is parsed.
    std::optional<testenv::HttpResponse> manifest;
    std::string want;  // error, or "" for success
    // Compares only the start of the message, because the rest is the JSON parser's own wording.
    bool prefix = false;
  } cases[] = {
      {"script exits 3", claude_script("echo broken >&2\nexit 3\n"), std::nullopt,
       "install claude failed with exit status: 3"},
      {"other version", claude_script("printf '#!/bin/sh\\necho 2.0.1\\n' > \"$HOME/.local/bin/claude\"\n"),
       std::nullopt, "claude installed but reports '2.0.1', expected version 2.1.211"},
      {"not runnable", claude_script("printf '#!/bin/sh\\necho bad >&2\\nexit 1\\n' > \"$HOME/.local/bin/claude\"\n"),
       std::nullopt, "claude installer finished but the binary isn't runnable: bad\n"},
      {"manifest error page", claude_script(), std::nullopt, "parse claude manifest: ", true},
      {"no platform entry", claude_script(),
       testenv::HttpResponse{200, R"({"platforms":{"darwin-arm64":{"checksum":"00"}}})"},
       "manifest has no checksum for platform linux-x64"},
      {"checksum not text", claude_script(),
       testenv::HttpResponse{200, R"({"platforms":{"linux-x64":{"checksum":1}}})"},
       "manifest has no checksum for platform linux-x64"},
      {"capital hex never matches", claude_script(), testenv::HttpResponse{200, manifest_for("UPPER")},
       "claude binary checksum mismatch — expected UPPER, got " + good},
      {"no downloaded file passes", claude_script("rm -rf \"$HOME/.claude\"\n"),
       testenv::HttpResponse{200, manifest_for("whatever")}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh home and server for each case, so nothing installed by one case can satisfy the
    // next.
    InstallEnv env;
    env.serve_script(c.script);
    if (c.manifest) env.serve(kManifestPath, *c.manifest);
    auto r = env.call("install_backend", {{"name", "claude"}});
    auto ev = env.events("claude");
    // The success case deletes the downloaded file. Its manifest says "whatever", which would
    // match no digest, so success shows that without a file the comparison is skipped.
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error();
      ASSERT_FALSE(ev.empty());
      EXPECT_EQ(ev.back(), "done:installed claude 2.1.211");
      continue;
    }
    ASSERT_FALSE(r);
    if (c.prefix) EXPECT_EQ(r.error().substr(0, c.want.size()), c.want) << r.error();
    else EXPECT_EQ(r.error(), c.want);
    // Each failing script has printed something before the failure, so there is a last event to
    // look at.
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().rfind("done:", 0), std::string::npos);  // a failure sends no closing event
  }
}

// A script that outlives the limit is ended with everything it started.
TEST(InstallClaude, TimeLimitEndsTheScriptsWholeGroup) {
  InstallEnv env;
  env.application.mutable_ctx().section<install::Section>().install_script_limit = 3s;
  const auto group_file = env.home.path() / "group";
  // Writes the script's process group to a file. In /proc/<pid>/stat the program name stands in
  // parentheses and may contain spaces, so everything up to the last ") " is cut first; what
  // remains starts with state, parent and group, which makes the group field 3. One sleep runs in
  // the background and one in the foreground, so ending the shell alone would leave processes
  // behind.
  env.serve_script("awk '{sub(/^.*\\) /, \"\"); printf \"%s\", $3}' /proc/$$/stat > \"" + group_file.string() +
                   "\"\necho working\nsleep 30 &\nsleep 30\n");
  auto started = std::chrono::steady_clock::now();
  auto r = env.call("install_backend", {{"name", "claude"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "install claude timed out");
  // Below the 30 seconds of the sleeps, so passing means that the limit of 3 seconds ended the
  // call and not the script itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // Output from before the limit is still relayed, and no closing event follows.
  EXPECT_EQ(env.events("claude"), std::vector<std::string>{"out:working"});
  EXPECT_TRUE(testenv::group_gone_within(std::stoi(testenv::read(group_file))));
}

TEST(InstallClaude, ScriptRunsOnlyFromItsOwnHostAndAsPinned) {
  // A pinned digest admits only that script: any other must not run at all.
  {
    InstallEnv env;
    env.serve_script(claude_script());
    // Replaces the body after the digest was pinned. The added first line would leave the file
    // "ran" behind if even the start of the script were executed.
    env.serve("/install.sh", {200, "touch \"$HOME/ran\"\n" + claude_script(), "text/plain"});
    auto r = env.call("install_backend", {{"name", "claude"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "claude installer checksum mismatch — expected " +
                             env.application.ctx().section<install::Section>().claude_install_script_sha256 + ", got " +
                             ids::sha256_hex("touch \"$HOME/ran\"\n" + claude_script()));
    EXPECT_FALSE(fs::exists(env.home.path() / "ran"));
    EXPECT_TRUE(env.events("claude").empty());
  }
  // Nothing pinned: the script runs, reached through a redirect within its own
  // host, and the release manifest still checks what it installed.
  {
    InstallEnv env;
    // The Location is a bare path, so it has to be resolved against the address that sent it.
    env.serve("/install.sh", {302, "", "text/plain", {{"Location", "/v2/install.sh"}}});
    env.serve("/v2/install.sh", {200, claude_script(), "text/plain"});
    env.serve(kManifestPath, {200, manifest_for(ids::sha256_hex("other-bytes"))});
    auto r = env.call("install_backend", {{"name", "claude"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "claude binary checksum mismatch — expected " + ids::sha256_hex("other-bytes") + ", got " +
                             ids::sha256_hex("program-bytes"));
    // Only the manifest changes, and the same command now succeeds: the program left by the failed
    // attempt does not block another one.
    env.serve(kManifestPath, {200, manifest_for(ids::sha256_hex("program-bytes"))});
    EXPECT_TRUE(env.call("install_backend", {{"name", "claude"}}));
  }
  // A redirect to another host (or another scheme) is never followed.
  for (std::string elsewhere : {"http://localhost:1/install.sh", "https://127.0.0.1/install.sh"}) {
    InstallEnv env;
    // The last colon of the base address stands before the port, so this yields a colon and the
    // port number.
    std::string port = env.server.base_url().substr(env.server.base_url().rfind(':'));
    // Gives the https address the server's own port, so that the port cannot be the reason for the
    // refusal.
    if (elsewhere.starts_with("https")) elsewhere = "https://127.0.0.1" + port + "/install.sh";
    env.serve("/install.sh", {301, "", "text/plain", {{"Location", elsewhere}}});
    auto r = env.call("install_backend", {{"name", "claude"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "claude installer redirected to another host: " +
                             elsewhere.substr(0, elsewhere.find('/', elsewhere.find("://") + 3)));
    // The script would have created this folder, so its absence shows that nothing ran.
    EXPECT_FALSE(fs::exists(env.home.path() / ".local"));
  }
  {
    InstallEnv env;
    auto r = env.call("install_backend", {{"name", "claude"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "claude installer fetch returned HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(env.home.path() / ".local"));
  }
}

TEST(InstallCommands, UnknownNamesRunNothing) {
  InstallEnv env;
  // Names are compared exactly: a capital letter, an empty name and a trailing blank are all
  // refused.
  for (std::string name : {"Codex", "", "claude "}) {
    auto i = env.call("install_backend", {{"name", name}});
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), "install_backend: unknown backend " + name);
    auto u = env.call("uninstall_backend", {{"name", name}});
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), "uninstall_backend: nothing to uninstall for " + name);
  }
  // The refusal comes before any download and is reported through the answer alone, without an
  // event.
  EXPECT_TRUE(env.server.requests().empty());
  EXPECT_TRUE(env.sink.events().empty());
}

TEST(Uninstall, RemovesOnlyWhatItNames) {
  InstallEnv env;
  auto bin = env.home.path() / ".local/bin";
  testenv::write(bin / "claude", "x");
  testenv::write(bin / "codex", "x");
  testenv::write(env.home.path() / ".local/share/claude/versions/1", "x");
  testenv::write(env.standalone() / "releases/0.146.0/bin/codex", "x");

  ASSERT_TRUE(env.call("uninstall_backend", {{"name", "codex"}}));
  EXPECT_FALSE(fs::exists(bin / "codex"));
  // Uninstalling codex takes away the user's link but keeps the unpacked releases.
  EXPECT_TRUE(fs::exists(env.standalone() / "releases/0.146.0/bin/codex"));
  EXPECT_TRUE(fs::exists(bin / "claude"));
  ASSERT_TRUE(env.call("uninstall_backend", {{"name", "codex"}}));  // already gone: still fine
  EXPECT_EQ(env.events("codex"), (std::vector<std::string>{"done:uninstalled codex", "done:uninstalled codex"}));

  // Needed because events("claude") would fail on the codex events still in the sink.
  env.sink.clear();
  ASSERT_TRUE(env.call("uninstall_backend", {{"name", "claude"}}));
  EXPECT_FALSE(fs::exists(bin / "claude"));
  // For claude the version store below .local/share goes as well, unlike the codex releases.
  EXPECT_FALSE(fs::exists(env.home.path() / ".local/share/claude"));
  EXPECT_EQ(env.events("claude"), (std::vector<std::string>{"done:uninstalled claude"}));
}

TEST(Uninstall, FailureReportsBashStatusAfterItsErrors) {
  InstallEnv env;
  // A folder where the link should be: `rm -f` refuses it.
  fs::create_directories(env.home.path() / ".local/bin/codex/inside");
  auto r = env.call("uninstall_backend", {{"name", "codex"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "uninstall codex failed with exit status: 1");
  auto ev = env.events("codex");
  // The single event is the error line from rm; no "done" follows it.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].rfind("err:", 0), 0u) << ev[0];
}

TEST(InstallCodex, InstallsReleaseAndAbsoluteLinks) {
  InstallEnv env;
  // The README is there to show that the whole archive is unpacked and, further down, that an old
  // release is not merged with a new one.
  auto archive = make_archive({{"bin/codex", codex_program("codex-cli 0.146.0")}, {"README", "hi"}});
  env.serve_archive(archive);
  // The download host answers with a redirect to the file.
  auto real = env.server.base_url() + "/real.tar.gz";
  env.serve("/real.tar.gz", {200, archive, "application/gzip"});
  // Must come after serve_archive(), which pins the digest but also registers the direct response
  // that is replaced here.
  env.serve(kCodexPath, {302, "", "text/plain", {{"Location", real}}});
  // Whatever stood at the user link before is replaced.
  testenv::write(env.home.path() / ".local/bin/codex", "plain file");

  auto r = env.call("install_backend", {{"name", "codex"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(env.events("codex"),
            (std::vector<std::string>{"stdout:downloading codex 0.146.0", "done:installed codex 0.146.0"}));

  auto release = env.standalone() / "releases/0.146.0";
  // The user's link leads through "current", which in turn leads to the release. Both targets are
  // absolute, so they do not depend on where the links stand.
  EXPECT_EQ(fs::read_symlink(env.standalone() / "current"), release);
  EXPECT_EQ(fs::read_symlink(env.home.path() / ".local/bin/codex"), env.standalone() / "current/bin/codex");
  EXPECT_TRUE(release.is_absolute());
  EXPECT_EQ(testenv::read(release / "README"), "hi");
  // No staging folder, no archive, no temporary link left.
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(env.standalone())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"current", "releases"}));
  // Exactly one entry, the link itself; a leftover temporary link would be counted as a second.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.home.path() / ".local/bin"), fs::directory_iterator()), 1);

  // Installing again replaces the release of the same version.
  env.serve_archive(make_archive({{"bin/codex", codex_program("codex-cli 0.146.0 rebuilt")}}));
  ASSERT_TRUE(env.call("install_backend", {{"name", "codex"}}));
  EXPECT_EQ(run_codex(), "codex-cli 0.146.0 rebuilt\n");
  // The second archive has no README, so finding one would mean it was unpacked over the old
  // release.
  EXPECT_FALSE(fs::exists(release / "README"));
}

TEST(InstallCodex, FailuresLeaveNothingBehind) {
  struct Case {
    std::string what;
    // Prepares the fresh environment before the command runs. The empty setup leaves the download
    // path without a route, which gives the 404.
    std::function<void(InstallEnv&)> setup;
    std::string want;
    bool prefix = false;
  } cases[] = {
      {"not found", [](InstallEnv&) {}, "codex download returned HTTP 404 Not Found"},
      {"digest differs",
       [](InstallEnv& e) {
         // Pins the digest of "genuine"; the next line then swaps the body, so the download
         // succeeds but does not match.
         e.serve_archive("genuine");
         e.serve(kCodexPath, {200, "tampered", "application/gzip"});
       },
       "codex archive checksum mismatch — expected " + ids::sha256_hex("genuine") + ", got " +
           ids::sha256_hex("tampered")},
      {"no bin/codex",
       [](InstallEnv& e) {
         // A valid archive with a matching digest, but with the program at the top level instead
         // of below bin.
         e.serve_archive(make_archive({{"codex", codex_program("x")}}));
       },
       "verified codex archive did not contain bin/codex"},
      {"not an archive", [](InstallEnv& e) { e.serve_archive("this is not gzip"); }, "extract codex archive: ", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallEnv env;
    c.setup(env);
    auto r = env.call("install_backend", {{"name", "codex"}});
    ASSERT_FALSE(r);
    if (c.prefix) {
      EXPECT_EQ(r.error().substr(0, c.want.size()), c.want) << r.error();
      EXPECT_GT(r.error().size(), c.want.size());  // carries tar's own message
    } else {
      EXPECT_EQ(r.error(), c.want);
    }
    // The same single event in every case, the 404 included: the download is announced whatever
    // becomes of it.
    EXPECT_EQ(env.events("codex"), (std::vector<std::string>{"stdout:downloading codex 0.146.0"}));
    // At most the empty standalone folder is left.
    if (fs::exists(env.standalone())) {
      EXPECT_TRUE(fs::is_empty(env.standalone()));
    }
    EXPECT_FALSE(fs::exists(env.home.path() / ".local"));
  }
}

TEST(InstallCodex, HomeUnsetFailsAfterTheDigestCheck) {
  InstallEnv env;
  env.serve_archive(make_archive({{"bin/codex", codex_program("codex-cli 0.146.0")}}));
  // Declared after env, so HOME is first put back to the temporary home and only then to its value
  // from before the test.
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  auto r = env.call("install_backend", {{"name", "codex"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HOME not set");
  // The archive had already been fetched when the missing HOME was reported.
  EXPECT_EQ(env.server.requests().size(), 1u);
}

TEST(InstallCodex, AnotherCodexEarlierOnPathFailsButKeepsTheInstallation) {
  InstallEnv env;
  testenv::TempDir other;
  testenv::write(other.path() / "codex", codex_program("codex-cli 0.1.0"));
  fs::permissions(other.path() / "codex", fs::perms::owner_all);
  // Puts the other folder in front of the .local/bin that env placed first, so the version check
  // after the installation finds the 0.1.0 program.
  testenv::ScopedEnv path("PATH", other.path().string() + ":" + std::getenv("PATH"));
  env.serve_archive(make_archive({{"bin/codex", codex_program("codex-cli 0.146.0")}}));

  auto r = env.call("install_backend", {{"name", "codex"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "codex installed but reports 'codex-cli 0.1.0', expected version 0.146.0");
  // is_regular_file follows symlinks, so this holds only if the user's link, "current" and the
  // program in the release are all in place.
  EXPECT_TRUE(fs::is_regular_file(env.home.path() / ".local/bin/codex"));  // through both links
  EXPECT_EQ(env.events("codex").size(), 1u);                               // no "done"
}

TEST(InstallCodex, FailedReplacementKeepsTheWorkingRelease) {
  InstallEnv env;
  // The words "first" and "second" tell two builds of the same version apart; the version check
  // accepts either.
  env.serve_archive(make_archive({{"bin/codex", codex_program("codex-cli 0.146.0 first")}}));
  ASSERT_TRUE(env.call("install_backend", {{"name", "codex"}}));
  ASSERT_EQ(run_codex(), "codex-cli 0.146.0 first\n");

  // A broken archive changes nothing.
  env.serve_archive(make_archive({{"codex", codex_program("stray")}}));
  // This archive lacks bin/codex, so it is refused before the installed release is touched.
  ASSERT_FALSE(env.call("install_backend", {{"name", "codex"}}));
  EXPECT_EQ(run_codex(), "codex-cli 0.146.0 first\n");

  // The user link cannot be replaced (its temporary name is taken by a folder):
  // the earlier release of the same version comes back and the links still lead to it.
  auto blocker = env.home.path() / ".local/bin" / (".codex-" + std::to_string(::getpid()));
  // The temporary link is named after the process id, and the installer runs inside the test
  // process, so getpid() gives the same name. The file inside keeps the folder from being removed
  // as an empty one.
  testenv::write(blocker / "keep", "x");
  env.serve_archive(make_archive({{"bin/codex", codex_program("codex-cli 0.146.0 second")}}));
  auto r = env.call("install_backend", {{"name", "codex"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("create link " + blocker.string() + ": ", 0), 0u) << r.error();
  EXPECT_EQ(run_codex(), "codex-cli 0.146.0 first\n");
  EXPECT_EQ(fs::read_symlink(env.standalone() / "current"), env.standalone() / "releases/0.146.0");
  std::set<std::string> releases;
  for (auto& e : fs::directory_iterator(env.standalone() / "releases")) releases.insert(e.path().filename());
  // The release that was set aside during the attempt is back under its own name, with no second
  // copy beside it.
  EXPECT_EQ(releases, (std::set<std::string>{"0.146.0"}));
}

TEST(InstallPlatform, AssetsForEachMachine) {
  using platform::Cpu;
  using platform::Os;
  struct Case {
    Os os;
    Cpu cpu;
    std::string claude, codex;
  } cases[] = {
      {Os::Mac, Cpu::Arm64, "darwin-arm64", "codex-package-aarch64-apple-darwin.tar.gz"},
      {Os::Linux, Cpu::X86_64, "linux-x64", "codex-package-x86_64-unknown-linux-musl.tar.gz"},
      {Os::Linux, Cpu::Arm64, "linux-arm64", "codex-package-aarch64-unknown-linux-musl.tar.gz"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(install::claude_platform_key(c.os, c.cpu), c.claude);
    EXPECT_EQ(install::codex_asset_name(c.os, c.cpu), c.codex);
  }

  // The production releases follow the context's system: the Mac build fetches
  // the Apple-silicon ones, Linux those of the machine it runs on.
  core::Context mac;
  // Overrides the system before filling the context, so the Mac values can be checked on a Linux
  // machine.
  mac.os = Os::Mac;
  install::fill_production_context(mac);
  EXPECT_EQ(mac.section<install::Section>().claude_platform, "darwin-arm64");
  EXPECT_EQ(mac.section<install::Section>().codex_asset, "codex-package-aarch64-apple-darwin.tar.gz");

  auto production = app::production_context();
  // The rest of the test compares with Linux names, so it stops here on another system.
  ASSERT_EQ(production.os, Os::Linux);
  // Works out the expected processor from the running machine; anything other than aarch64 is
  // taken as x86-64.
  const Cpu cpu = platform::arch_name(Os::Linux) == "aarch64" ? Cpu::Arm64 : Cpu::X86_64;
  const auto& ctx = production.section<install::Section>();
  EXPECT_EQ(ctx.claude_platform, install::claude_platform_key(Os::Linux, cpu));
  EXPECT_EQ(ctx.codex_asset, install::codex_asset_name(Os::Linux, cpu));
  // Production addresses are HTTPS, never a loopback.
  for (auto* url : {&ctx.claude_install_script_url, &ctx.claude_release_base, &ctx.codex_release_base})
    EXPECT_EQ(url->rfind("https://", 0), 0u) << *url;
}

TEST(InstallLinks, ReplaceSymlinkSwapsInOneStep) {
  testenv::TempDir dir;
  auto link = dir.path() / "link", temp = dir.path() / ".link-tmp";
  testenv::write(link, "a plain file");
  // A leftover under the temporary name, as an interrupted run could leave, must not stop the
  // replacement.
  testenv::write(temp, "stale");
  // The target does not exist; a symlink can be created and moved into place all the same.
  ASSERT_TRUE(install::replace_symlink("/somewhere/else", link, temp));
  EXPECT_EQ(fs::read_symlink(link), "/somewhere/else");
  // symlink_status looks at the link itself. Plain exists() would follow it to the missing target
  // and answer false even if the temporary link were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));

  // Activating over a non-empty folder fails and names the link; the temporary link stays.
  fs::create_directories(dir.path() / "dir/x");
  // A rename cannot put a link in place of a folder, so the step after creating the temporary link
  // is the one that fails.
  auto r = install::replace_symlink("/t", dir.path() / "dir", temp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("activate link " + (dir.path() / "dir").string() + ": ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_symlink(temp));
}
