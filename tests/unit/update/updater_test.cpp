/*
 * Drives the updater from the release check to the replaced folder against a loopback HTTPS
 * server. The fixture builds an old installation, a newer release tree, its archive and signature,
 * and serves archive and manifest from a table of routes that tests change as they go. The calls
 * depend on their order: check remembers a newer release, download fetches and verifies its
 * archive, and install unpacks that archive and swaps the folder; what they remember lives with
 * the core::App. Failing cases must leave the installed folder identical and nothing beside it.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/process.h"
#include "support/http_server.h"
#include "support/join.h"
#include "support/recording_sink.h"
#include "support/signing.h"
#include "support/test_env.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace {

namespace fs = std::filesystem;
using testenv::HttpRequest;
using testenv::HttpResponse;

TEST(UpdatePlatform, KeysAndTargetFollowTheRunningSystem) {
  core::Context linux_ctx;
  linux_ctx.os = platform::Os::Linux;
  linux_ctx.exe_dir = "/opt/ZudoZudevu";
  linux_ctx.exe_path = "/opt/ZudoZudevu/zudozudevu";
  updater::fill_production_context(linux_ctx);
  EXPECT_EQ(linux_ctx.update_target, "linux");
  EXPECT_EQ(linux_ctx.update_app_dir, "/opt/ZudoZudevu");
  EXPECT_EQ(linux_ctx.update_version, "1.1.30");
  EXPECT_FALSE(linux_ctx.update_from_build_tree);
  ASSERT_EQ(linux_ctx.update_endpoints.size(), 1u);
  EXPECT_TRUE(linux_ctx.update_endpoints[0].starts_with("https://"));
  // The {{target}} placeholder is still unfilled here; it is replaced when the release JSON is
  // requested.
  EXPECT_NE(linux_ctx.update_endpoints[0].find("/updates/{{target}}/latest.json"), std::string::npos);
  // The key is stored as Base64 of the whole public key file, so it is decoded once before
  // parsing.
  auto key = minisign::parse_public_key(*ids::base64_decode(linux_ctx.update_pubkey));
  EXPECT_TRUE(key) << "the compiled-in pubkey is a minisign public key";
  EXPECT_EQ(linux_ctx.update_pubkey.size(), 152u);

  core::Context mac;
  mac.os = platform::Os::Mac;
  mac.exe_dir = "/Applications/ZudoZudevu.app/Contents/MacOS";
  updater::fill_production_context(mac);
  EXPECT_EQ(mac.update_target, "darwin");
  // The key with the bundle kind comes first, as the manifest parser prefers earlier keys.
  EXPECT_EQ(updater::platform_keys(mac), (std::vector<std::string>{"darwin-aarch64-app", "darwin-aarch64"}));
  // On macOS the application folder is the .app bundle, two levels above the executable's folder.
  EXPECT_EQ(mac.update_app_dir, "/Applications/ZudoZudevu.app");

  core::Context dev;
  dev.os = platform::Os::Linux;
  // A path below the test's own build folder is what marks a copy as a development build.
  dev.exe_dir = testenv::binary_dir() / "app";
  updater::fill_production_context(dev);
  EXPECT_TRUE(dev.update_from_build_tree);
}

// --- the whole path against a loopback HTTPS server

// Every file under a folder with its bytes and mode: "byte-identical" means equal.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = fs::relative(e.path(), dir).string();
    // symlink_status does not follow links, so a link is recorded as itself and not as its target.
    auto st = e.symlink_status();
    // The mode is written in decimal: an executable with mode 0744 begins with "484:". Folders and
    // links have nothing after the colon.
    std::string v = std::to_string(static_cast<int>(st.permissions())) + ":";
    if (fs::is_regular_file(st)) v += testenv::read(e.path());
    out[rel] = v;
  }
  return out;
}

// Hidden entries are listed too, so a work folder left behind shows up. Sorting is needed because
// directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The version appears in the script and the note, which lets a test tell an old tree from a new
// one. Without the executable the tree serves as a release that must be refused.
void make_tree(const fs::path& dir, const std::string& version, bool with_exe = true) {
  fs::create_directories(dir / "resources" / "skills");
  if (with_exe) {
    testenv::write(dir / "zudozudevu", "#!/bin/sh\necho " + version + "\n");
    fs::permissions(dir / "zudozudevu", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  testenv::write(dir / "resources" / "skills" / "note.md", "skills of " + version + "\n");
  // Incompressible pieces, so that a cut archive breaks off in the middle.
  for (int i = 0; i < 3; ++i) testenv::write(dir / ("blob" + std::to_string(i)), ids::random_bytes(400 * 1024));
}

// `more` are further members named as given, "../" kept.
void tar_gz(const fs::path& from_parent, const std::string& folder, const fs::path& out,
            const std::vector<std::string>& more = {}) {
  proc::Options o;
  // -P makes tar keep names such as "../x" as given. Further members are looked up from
  // from_parent as well, because of -C.
  o.argv = {"tar", "-czPf", out.string(), "-C", from_parent.string(), folder};
  o.argv.insert(o.argv.end(), more.begin(), more.end());
  auto r = proc::run(o, std::chrono::seconds(60));
  // A failed ASSERT leaves only this function; the caller carries on.
  ASSERT_TRUE(r && r->status.success());
}

class UpdaterTest : public ::testing::Test {
 protected:
  // The steps build on each other: the keys must exist before signing, and the archive before its
  // signature. The manifest is served last because it contains the server's address, which is
  // known only once the server runs.
  void SetUp() override {
    certs_ = testenv::make_test_certs(root() / "tls");
    key_ = testenv::make_signing_key(root() / "keys");
    other_key_ = testenv::make_signing_key(root() / "other-keys");
    app_dir_ = root() / "install" / "ZudoZudevu";
    make_tree(app_dir_, "old");
    make_tree(root() / "release" / "ZudoZudevu", "new");
    // This file exists only in the new tree, so its presence in the installation shows that the
    // swap took place.
    testenv::write(root() / "release" / "ZudoZudevu" / "marker.txt", "1.1.31\n");
    archive_ = root() / "update.tar.gz";
    tar_gz(root() / "release", "ZudoZudevu", archive_);
    // The trusted comment has to name the version, since the updater compares it with the one in
    // the release JSON.
    serve_archive(archive_, testenv::sign_file(key_, archive_, "timestamp:1 file:update.tar.gz version:1.1.31"));

    server_ = std::make_unique<testenv::HttpServer>(
        [this](const HttpRequest& r) {
          // The handler runs on the server's threads while tests change routes, so the lookup and
          // the copying of the response both happen under the lock.
          std::lock_guard lk(m_);
          auto it = routes_.find(r.path);
          if (it == routes_.end()) return HttpResponse{404, "missing"};
          return it->second;
        },
        certs_.server);
    serve_manifest("1.1.31", sig_);
  }

  const fs::path& root() const { return dir_.path(); }

  // Uses the server's address and the certificates, so it may be called only after SetUp. Each
  // call gives a separate context that a test can alter before handing it to an App.
  core::Context context() const {
    core::Context c;
    c.os = platform::Os::Linux;
    c.update_endpoints = {server_->base_url() + "/updates/{{target}}/latest.json"};
    c.update_pubkey = key_.pub_base64();
    // One patch level below the served 1.1.31, which makes that release an update.
    c.update_version = "1.1.30";
    c.update_target = "linux";
    c.update_arch = "x86_64";
    // The served manifest has only the plain linux-x86_64 entry, so the tests also pass through
    // the fallback from the key with the kind.
    c.update_bundle_kind = "folder";
    c.update_app_dir = app_dir_;
    c.exe_dir = app_dir_;
    c.exe_path = app_dir_ / "zudozudevu";
    // Makes the test's own certificate authority trusted; without it the HTTPS requests fail.
    c.update_ca_file = certs_.ca_file;
    return c;
  }

  void route(const std::string& path, HttpResponse r) {
    std::lock_guard lk(m_);
    routes_[path] = std::move(r);
  }

  // The manifest names `url` (default: this server's archive) with `sig_text`.
  void serve_manifest(const std::string& version, const std::string& sig_text, std::string url = "") {
    if (url.empty()) url = server_ ? server_->base_url() + "/dl/update.tar.gz" : "";
    // The manifest carries the whole signature file, all its lines, as one Base64 string.
    json m = {{"version", version},
              {"notes", "Faster chats."},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", ids::base64(sig_text)}}}}}};
    route("/updates/linux/latest.json", HttpResponse{200, m.dump()});
  }
  // Serves a file under the fixed archive address and renews the manifest with the matching
  // signature, so that the two stay in step. It also puts back the usual response, with a length,
  // if a test had replaced the route.
  void serve_archive(const fs::path& file, const std::string& sig_text) {
    HttpResponse r{200, ""};
    r.body_file = file.string();
    r.content_type = "application/gzip";
    route("/dl/update.tar.gz", r);
    sig_ = sig_text;
    // During SetUp the server does not exist yet, and SetUp serves the manifest itself afterwards.
    if (server_) serve_manifest("1.1.31", sig_);
  }

  // Members are destroyed in reverse order, so the folder outlasts the server that reads files
  // from it.
  testenv::TempDir dir_;
  testenv::TestCerts certs_;
  testenv::SigningKey key_, other_key_;
  fs::path app_dir_, archive_;
  std::string sig_;
  std::mutex m_;
  std::map<std::string, HttpResponse> routes_;
  std::unique_ptr<testenv::HttpServer> server_;  // last: its threads read the routes
};

TEST_F(UpdaterTest, CheckAnswersANewerReleaseAndNothingOtherwise) {
  serve_manifest("1.1.31", sig_);
  testenv::RecordingSink sink;
  core::App app(context(), sink);
  auto r = updater::check(app);
  ASSERT_TRUE(r) << r.error();
  // The manifest's notes come back as body and its pub_date as date.
  EXPECT_EQ(*r, (ojson{{"version", "1.1.31"}, {"body", "Faster chats."}, {"date", "2026-12-01T10:00:00Z"}}));
  EXPECT_EQ(server_->requests().at(0).path, "/updates/linux/latest.json");

  struct Case {
    const char* what;
    HttpResponse resp;
  } none[] = {
      {"204", HttpResponse{204, ""}},
      {"same version", HttpResponse{200, R"({"version":"1.1.30","url":"https://x/a","signature":"cw=="})"}},
      {"older version", HttpResponse{200, R"({"version":"1.0.9","url":"https://x/a","signature":"cw=="})"}},
  };
  // The same App is used throughout, and its first check did find a release. The refused download
  // below therefore shows that a later empty check forgets the earlier offer.
  for (auto& c : none) {
    route("/updates/linux/latest.json", c.resp);
    auto n = updater::check(app);
    ASSERT_TRUE(n) << c.what << ": " << n.error();
    EXPECT_TRUE(n->is_null()) << c.what;
  }
  // A check that found nothing leaves nothing to download.
  auto d = updater::download_and_install(app);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "no update to download; check for updates first");
}

TEST_F(UpdaterTest, CheckFailuresSayWhatWentWrong) {
  // Offers a version that would count as newer, so following an address to it would not go
  // unnoticed. Its request log must be empty at the end.
  testenv::HttpServer plain([](const HttpRequest&) { return HttpResponse{200, R"({"version":"9.0.0"})"}; });
  struct Case {
    const char* what;
    // Changes either the context or the served routes. It runs before the App is built, because
    // the App takes over the context.
    std::function<void(core::Context&)> setup;
    const char* want;
  } cases[] = {
      {"404",
       [&](core::Context&) {
         route("/updates/linux/latest.json", HttpResponse{404, "no"});
       },
       "the update server answered 404 Not Found for the release JSON"},
      {"garbage version",
       [&](core::Context&) {
         route("/updates/linux/latest.json", HttpResponse{200, R"({"version":"garbage","url":"u","signature":"s"})"});
       },
       "the release JSON's version \"garbage\" is not a semantic version"},
      {"plain HTTP endpoint",
       [&](core::Context& c) { c.update_endpoints = {plain.base_url() + "/updates/{{target}}/latest.json"}; },
       "the update endpoint is not HTTPS: http://"},
      {"redirect to plain HTTP",
       [&](core::Context&) {
         HttpResponse r{302, ""};
         r.headers["Location"] = plain.base_url() + "/latest.json";
         route("/updates/linux/latest.json", r);
       },
       "the update server sent the release JSON from an address that is not HTTPS"},
      {"certificate nobody vouches for", [&](core::Context& c) { c.update_ca_file.clear(); },
       "network error while fetching the release JSON: "},
  };
  for (auto& c : cases) {
    // Puts back the good manifest that an earlier case may have replaced.
    serve_manifest("1.1.31", sig_);
    auto ctx = context();
    c.setup(ctx);
    testenv::RecordingSink sink;
    core::App app(std::move(ctx), sink);
    auto r = updater::check(app);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.want), std::string::npos) << c.what << ": " << r.error();
  }
  EXPECT_TRUE(plain.requests().empty()) << "nothing may be fetched over plain HTTP";
}

TEST_F(UpdaterTest, AGoodSignatureInstallsWithProgress) {
  testenv::RecordingSink sink;
  core::App app(context(), sink);
  ASSERT_TRUE(updater::check(app));
  auto r = updater::download_and_install(app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testenv::read(app_dir_ / "marker.txt"), "1.1.31\n");
  EXPECT_EQ(testenv::read(app_dir_ / "resources" / "skills" / "note.md"), "skills of new\n");
  // Neither a work folder nor the replaced copy may remain.
  EXPECT_EQ(names_in(app_dir_.parent_path()), std::vector<std::string>{"ZudoZudevu"}) << "nothing left beside it";

  auto events = sink.named(updater::kProgressEvent);
  // At least Started, one Progress and Finished. Without this check the calls to front and back
  // could hit an empty list.
  ASSERT_GE(events.size(), 3u);
  auto size = fs::file_size(archive_);
  EXPECT_EQ(events.front().payload, (ojson{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(events.back().payload, (ojson{{"event", "Finished"}}));
  uint64_t sum = 0;
  // Leaves out the first and the last event. The chunk lengths are the sizes of single pieces, not
  // running totals, so together they must give the archive's size.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].payload["event"], "Progress");
    sum += events[i].payload["data"]["chunkLength"].get<uint64_t>();
  }
  EXPECT_EQ(sum, size);
}

TEST_F(UpdaterTest, DownloadThenInstallWithoutALengthAndALegacySignature) {
  HttpResponse r{200, ""};
  r.body_file = archive_.string();
  // Without a length the size cannot be known beforehand, so the Started event below has an empty
  // data object.
  r.send_length = false;
  route("/dl/update.tar.gz", r);
  // serve_manifest is used and not serve_archive, which would replace the route just set with one
  // that sends a length.
  serve_manifest("1.1.31", testenv::sign_file(key_, archive_, "timestamp:1 version:1.1.31", /*legacy=*/true));
  testenv::RecordingSink sink;
  core::App app(context(), sink);
  // Install without a preceding download has nothing verified to work on and must say so.
  auto early = updater::install(app);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "no verified update to install; download it first");
  ASSERT_TRUE(updater::check(app));
  auto d = updater::download(app);
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(fs::exists(app_dir_ / "marker.txt")) << "download alone replaces nothing";
  auto events = sink.named(updater::kProgressEvent);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload, (ojson{{"event", "Started"}, {"data", ojson::object()}}));
  // Takes no archive: it uses the verified download that the App kept from the call before.
  auto i = updater::install(app);
  ASSERT_TRUE(i) << i.error();
  EXPECT_EQ(testenv::read(app_dir_ / "marker.txt"), "1.1.31\n");
}

TEST_F(UpdaterTest, WhatDoesNotVerifyOrUnpackLeavesTheRunningCopyAlone) {
  // Taken once and compared after every case, so a change made by one case also shows in the later
  // ones.
  auto before = snapshot(app_dir_);
  // Kept aside because serve_archive overwrites sig_ with each case's signature.
  std::string good = sig_;
  auto lines_of = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  };
  struct Case {
    const char* what;
    std::function<void(core::Context&)> setup;
    // The beginnings tell the stages apart: "update refused" means the signature or its comment
    // was not accepted, "the update was not installed" that a verified archive failed while being
    // unpacked or examined.
    const char* want;
  } cases[] = {
      {"one flipped archive byte",
       [&](core::Context&) {
         std::string bytes = testenv::read(archive_);
         // The length stays the same and the good signature is served along with it, so only
         // verification can notice the change. The changed copy goes to a file of its own, leaving
         // archive_ intact for later cases.
         bytes[bytes.size() / 2] ^= 0x01;
         testenv::write(root() / "flipped.tar.gz", bytes);
         serve_archive(root() / "flipped.tar.gz", good);
       },
       "update refused: the signature does not verify with the public key"},
      {"another key",
       [&](core::Context&) {
         serve_archive(archive_, testenv::sign_file(other_key_, archive_, "timestamp:1 version:1.1.31"));
       },
       "update refused: the signature was made with key "},
      {"a changed trusted comment",
       [&](core::Context&) {
         auto ls = lines_of(good);
         ASSERT_GE(ls.size(), 3u);
         // The new comment still names 1.1.31, so the version comparison would accept it; it is
         // the global signature that no longer fits.
         ls[2] = "trusted comment: timestamp:1 file:update.tar.gz version:1.1.31 approved";
         serve_archive(archive_, testenv::join(ls, "\n") + "\n");
       },
       "update refused: the signature's trusted comment does not verify with the public key"},
      {"a truncated signature file",
       [&](core::Context&) {
         auto ls = lines_of(good);
         // Removes the last line, the global signature.
         ls.pop_back();
         serve_archive(archive_, testenv::join(ls, "\n") + "\n");
       },
       "update refused: the signature is not a complete minisign signature"},
      {"a signed comment naming an older version",
       [&](core::Context&) {
         // This signature is genuine. The refusal comes from the version in its comment, so an
         // older signed archive cannot be installed under a newer release's number.
         serve_archive(archive_, testenv::sign_file(key_, archive_, "timestamp:1 version:1.1.29"));
       },
       "update refused: the signature's trusted comment names version 1.1.29, the release JSON 1.1.31"},
      {"a signed comment naming no version",
       [&](core::Context&) { serve_archive(archive_, testenv::sign_file(key_, archive_, "timestamp:1 file:x")); },
       "update refused: the signature's trusted comment names no version"},
      {"an archive address over plain HTTP",
       [&](core::Context&) { serve_manifest("1.1.31", good, "http://127.0.0.1:1/update.tar.gz"); },
       "the update archive's address is not HTTPS"},
      {"an archive over the size limit", [&](core::Context& c) { c.update_size_limit = 1 << 20; },
       "the update archive is larger than the limit of 1 MB"},
      {"an archive over the size limit, sent without a length",
       [&](core::Context& c) {
         // With no length announced, the limit can be applied only to the bytes as they arrive. 1
         // << 20 is 1,048,576 bytes, shown as 1 MB.
         c.update_size_limit = 1 << 20;
         HttpResponse r{200, ""};
         r.body_file = archive_.string();
         r.send_length = false;
         route("/dl/update.tar.gz", r);
       },
       "the update archive is larger than the limit of 1 MB"},
      {"a signed archive with two folders at the top",
       [&](core::Context&) {
         make_tree(root() / "two" / "ZudoZudevu", "new");
         make_tree(root() / "two" / "Other", "new");
         tar_gz(root() / "two", "ZudoZudevu", root() / "two.tar.gz", {"Other"});
         serve_archive(root() / "two.tar.gz",
                       testenv::sign_file(key_, root() / "two.tar.gz", "timestamp:1 version:1.1.31"));
       },
       "the update was not installed: the update archive does not hold one application folder"},
      {"a signed archive with a member outside its folder",
       [&](core::Context&) {
         // Unpacked as it is named, it would land in this test's own folder.
         make_tree(root() / "up" / "a" / "b" / "c" / "ZudoZudevu", "new");
         // When packing from up/a/b/c, "../../../" leads to up/escaped.txt. From install, a work
         // folder and its unpacked folder, the same three steps would lead to root(), where the
         // end of the test looks for the file.
         testenv::write(root() / "up" / "escaped.txt", "x");
         tar_gz(root() / "up" / "a" / "b" / "c", "ZudoZudevu", root() / "up.tar.gz", {"../../../escaped.txt"});
         serve_archive(root() / "up.tar.gz",
                       testenv::sign_file(key_, root() / "up.tar.gz", "timestamp:1 version:1.1.31"));
       },
       "the update was not installed: the update archive holds ../../../escaped.txt, which lies outside its folder"},
      {"a connection that breaks off",
       [&](core::Context&) {
         HttpResponse r{200, ""};
         r.body_file = archive_.string();
         // The connection ends after 1000 bytes, far short of the archive's size.
         r.stop_after = 1000;
         route("/dl/update.tar.gz", r);
       },
       "network error while fetching the update archive"},
      {"a signed archive that breaks off halfway through unpacking",
       [&](core::Context&) {
         std::string bytes = testenv::read(archive_);
         // The archive is cut first and signed afterwards, so it passes verification and the
         // damage comes to light only while unpacking.
         testenv::write(root() / "cut.tar.gz", bytes.substr(0, bytes.size() * 2 / 3));
         serve_archive(root() / "cut.tar.gz", testenv::sign_file(key_, root() / "cut.tar.gz", "version:1.1.31"));
       },
       "the update was not installed: the update archive could not be unpacked"},
      {"a signed archive without the executable",
       [&](core::Context&) {
         make_tree(root() / "noexe" / "ZudoZudevu", "new", /*with_exe=*/false);
         tar_gz(root() / "noexe", "ZudoZudevu", root() / "noexe.tar.gz");
         serve_archive(root() / "noexe.tar.gz", testenv::sign_file(key_, root() / "noexe.tar.gz", "version:1.1.31"));
       },
       "the update was not installed: the update archive's application folder has no executable zudozudevu"},
  };
  for (auto& c : cases) {
    // Undoes what the previous case served, both the archive and the manifest.
    serve_archive(archive_, good);
    auto ctx = context();
    c.setup(ctx);
    testenv::RecordingSink sink;
    core::App app(std::move(ctx), sink);
    // The release JSON is in order in every case, so the check has to succeed and the failure has
    // to come from the step after it.
    ASSERT_TRUE(updater::check(app)) << c.what;
    auto r = updater::download_and_install(app);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.want), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(snapshot(app_dir_), before) << c.what << ": the running copy changed";
    EXPECT_EQ(names_in(app_dir_.parent_path()), std::vector<std::string>{"ZudoZudevu"}) << c.what;
    // This includes the cases where the archive arrived whole and verified: Finished must not be
    // reported when unpacking then fails.
    for (auto& e : sink.named(updater::kProgressEvent)) EXPECT_NE(e.payload["event"], "Finished") << c.what;
  }
  EXPECT_FALSE(fs::exists(root() / "escaped.txt")) << "a member was unpacked outside the update's folder";
}

TEST_F(UpdaterTest, ADevelopmentBuildIsNeverReplaced) {
  auto ctx = context();
  ctx.update_from_build_tree = true;
  testenv::RecordingSink sink;
  core::App app(std::move(ctx), sink);
  // Asked from a menu, it says so rather than "nothing newer".
  const std::string why = "updates apply to installed copies; this is a development build running from its build tree";
  auto c = updater::check(app);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), why);
  // The refusal comes before any request, though the server does offer a newer release.
  EXPECT_TRUE(server_->requests().empty()) << "a development build asks no server";
  // The reason is the same as for check, not the message about a missing check.
  auto r = updater::download_and_install(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), why);
}

// An update killed while downloading or unpacking leaves its work folder beside
// the installed one; the next start or check removes it, but never one that a
// running update holds, nor anything not ours.
TEST_F(UpdaterTest, UnfinishedUpdatesAreClearedAway) {
  const fs::path parent = app_dir_.parent_path();
  // Builds a work folder as an interrupted update leaves it, with a partial archive and an
  // unpacked folder.
  auto stale = [&](const std::string& name) {
    testenv::write(parent / name / "update.tar.gz", "partial");
    fs::create_directories(parent / name / "unpacked" / "ZudoZudevu");
    return parent / name;
  };
  fs::path old1 = stale(".ZudoZudevu.update-a1B2c3"), old2 = stale(".ZudoZudevu.update-Zz9xY8");
  fs::path held = stale(".ZudoZudevu.update-held01");
  // The names that are cleared have six letters or digits at the end. "keep-me" has seven
  // characters and a hyphen, and the other folder bears another application's name, so both must
  // stay.
  fs::path other = stale(".ZudoZudevu.update-keep-me"), foreign = stale(".Other.update-a1B2c3");
  // The link's name fits the pattern, but it is no folder. Neither it nor the folder it points to
  // may be removed.
  fs::create_directory_symlink(other, parent / ".ZudoZudevu.update-link01");
  // A running update of another copy holds its folder.
  int fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // An flock belongs to the open file description, so the updater's own open of this folder meets
  // the lock even though both are in one process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  testenv::RecordingSink sink;
  core::App app(context(), sink);
  updater::remove_stale_work(app.ctx());
  EXPECT_FALSE(fs::exists(old1));
  EXPECT_FALSE(fs::exists(old2));
  EXPECT_TRUE(fs::exists(held / "update.tar.gz"));
  EXPECT_TRUE(fs::exists(other / "update.tar.gz"));
  EXPECT_TRUE(fs::exists(foreign / "update.tar.gz"));
  EXPECT_TRUE(fs::is_symlink(parent / ".ZudoZudevu.update-link01"));
  ::close(fd);

  // A check clears what is left; this copy's own verified download survives it.
  fs::path again = stale(".ZudoZudevu.update-Again1");
  ASSERT_TRUE(updater::check(app));
  EXPECT_FALSE(fs::exists(again));
  // Closing the descriptor released the lock, so this folder now counts as left over and goes as
  // well.
  EXPECT_FALSE(fs::exists(held));
  ASSERT_TRUE(updater::download(app));
  // A second check with the same App sweeps again while its verified download waits; install
  // afterwards succeeds only if that download was spared.
  ASSERT_TRUE(updater::check(app));
  auto i = updater::install(app);
  ASSERT_TRUE(i) << i.error();
  EXPECT_EQ(testenv::read(app_dir_ / "marker.txt"), "1.1.31\n");
}

TEST(UpdateRestart, RunsTheInstalledExecutableWithThisProcesssArguments) {
  core::Context c;
  c.exe_path = "/opt/ZudoZudevu/zudozudevu";
  auto argv = updater::restart_argv(c);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv[0], "/opt/ZudoZudevu/zudozudevu");
  auto cmdline = testenv::read("/proc/self/cmdline");
  // In /proc/self/cmdline each argument ends with a NUL, so counting them gives the number of
  // arguments. Equal counts show that the installed path takes the place of the first argument and
  // is not put in front of it.
  EXPECT_EQ(argv.size(), static_cast<size_t>(std::count(cmdline.begin(), cmdline.end(), '\0')));
}

}  // namespace
