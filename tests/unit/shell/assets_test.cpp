/*
 * Builds asset tables with the real generator program and checks how the shell reads and serves
 * them. Generated runs the generator on a folder, keeps the blob it wrote and opens a table over
 * it; the tests then look up, decompress and serve entries. Hand-damaged blobs show which faults
 * are found on opening and which only on decompression. The last test runs the generator again on
 * the same output to see when it skips its work.
 */
#include "shell/assets.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPage = testenv::fixtures_dir() / "page";

// Runs the build's generator on `dir` and loads what it wrote.
struct Generated {
  testenv::TempDir out;
  // Entries in `table` point into this string, so it must outlive the table and stay unchanged. A
  // copy of Generated would hold a table that still points into the original's blob.
  std::string blob;
  assets::Table table;
  explicit Generated(const fs::path& dir) {
    auto r = proc::run({.argv = {(testenv::binary_dir() / "zz-assetgen").string(), dir.string(),
                                 (out.path() / "assets.bin").string()}});
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    blob = testenv::read(out.path() / "assets.bin");
    auto t = assets::Table::from_blob(blob);
    EXPECT_TRUE(t) << t.error();
    if (t) table = *t;
  }
};

}  // namespace

TEST(Assets, EveryFileComesBackByteExact) {
  Generated g(kPage);
  // The number of files in the page fixture. A file added there changes this count and the 8 in
  // the last test.
  ASSERT_EQ(g.table.size(), 7u);
  for (auto& f : fs::recursive_directory_iterator(kPage)) {
    if (!f.is_regular_file()) continue;
    // Keys are paths relative to the page with a leading slash; generic_string gives forward
    // slashes on every platform.
    std::string key = "/" + fs::relative(f.path(), kPage).generic_string();
    auto e = g.table.find(key);
    ASSERT_TRUE(e) << key;
    auto body = assets::decompress(*e);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, testenv::read(f.path())) << key;
  }
  auto jpg = assets::serve(g.table, "/logos/base.jpg");
  ASSERT_TRUE(jpg);
  EXPECT_EQ(jpg->body, testenv::read(kPage / "logos/base.jpg"));
  EXPECT_EQ(jpg->mime, "image/jpeg");
}

TEST(Assets, LookupOrderTable) {
  Generated g(kPage);
  const std::string index = testenv::read(kPage / "index.html");
  // A path with no match gets the page document and not an error, even one that ends in `.js`, so
  // views that exist only in the page can be opened by address.
  struct Case {
    std::string request, body, mime;
  } cases[] = {
      {"", index, "text/html"},
      {"/", index, "text/html"},
      {"index.html", index, "text/html"},
      {"/index.html", index, "text/html"},
      {"/index.html?x=1#top", index, "text/html"},
      {"/chat", index, "text/html"},  // a view name: the page document
      {"/assets/missing.js", index, "text/html"},
      {"/about", "<p>about</p>\n", "text/html"},  // with ".html"
      {"/docs", "<p>docs</p>\n", "text/html"},    // with "/index.html"
      {"/docs/", "<p>docs</p>\n", "text/html"},   // one trailing slash dropped
      {"/docs/a%20b.txt", "spaced name\n", "text/plain"},
      {"/docs/a%2", index, "text/html"},  // a broken escape stays as it is
      {"/assets/index-Dx1a2b3c.js?v=2", "console.log(\"main\");\n", "text/javascript"},
      {"/assets/index-Qq9w8e7r.css#x", "body{color:red}\n", "text/css"},
  };
  for (auto& c : cases) {
    auto r = assets::serve(g.table, c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->body, c.body) << c.request;
    EXPECT_EQ(r->mime, c.mime) << c.request;
  }
}

TEST(Assets, KeysAndContentTypes) {
  struct Case {
    std::string in, key;
  } keys[] = {{"", "/index.html"},  {"/", "/index.html"},   {"a/b/", "/a/b"},
              {"/a%2Fb?c", "/a/b"}, {"/x%41y#f?g", "/xAy"}, {"//", "/"}};
  // The query or fragment is cut and the escapes are decoded: `/x%41y#f?g` loses `#f?g`, and `%41`
  // becomes `A`, giving `/xAy`. One trailing slash is dropped, so `//` ends as `/` and does not
  // become the index.
  for (auto& k : keys) EXPECT_EQ(assets::request_key(k.in), k.key) << k.in;
  // Extensions match in either case, and a dot in a folder name, as in `/a.b/c`, does not count as
  // one.
  for (auto [path, mime] : {std::pair{"/a.svg", "image/svg+xml"},
                            {"/a.PNG", "image/png"},
                            {"/a.webp", "image/webp"},
                            {"/a.jpeg", "image/jpeg"},
                            {"/a.mjs", "text/javascript"},
                            {"/a.wasm", "application/wasm"},
                            {"/a", "application/octet-stream"},
                            {"/a.b/c", "application/octet-stream"}})
    EXPECT_EQ(assets::content_type(path), mime) << path;
}

TEST(Assets, WithoutAPageEveryPathGetsThePlaceholder) {
  testenv::TempDir nowhere;
  // The `dist` folder does not exist; the generator still succeeds and writes a table with no
  // entries.
  Generated g(nowhere.path() / "dist");
  EXPECT_EQ(g.table.size(), 0u);
  for (auto p : {"/", "/index.html", "/assets/x.js"}) {
    auto r = assets::serve(g.table, p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mime, "text/html");
    EXPECT_NE(r->body.find("background: #08060f"), std::string::npos);
  }
  EXPECT_EQ(assets::serve(assets::Table{}, "/")->body, assets::placeholder_document());
}

TEST(Assets, BrokenBlobsAreRejected) {
  EXPECT_FALSE(assets::Table::from_blob("nope"));
  Generated g(kPage);
  // The index at the front still gives the full length of the last entry, which now reaches beyond
  // the data.
  std::string cut = g.blob.substr(0, g.blob.size() - 10);
  EXPECT_FALSE(assets::Table::from_blob(cut)) << "an entry past the end";
  std::string corrupt = g.blob;
  auto e = g.table.find("/index.html");
  // The entry's address minus the blob's start is its offset, which is equally valid in the copy.
  // Flipping bits there damages the compressed data but not the index, so opening succeeds and
  // only decompression fails.
  corrupt[e->compressed.data() - g.blob.data() + 3] ^= 0x55;
  auto t = assets::Table::from_blob(corrupt);
  ASSERT_TRUE(t);
  EXPECT_FALSE(assets::decompress(*t->find("/index.html")));
}

TEST(Assets, UnchangedPageIsNotRewritten) {
  testenv::TempDir dist;
  // A copy, because the test changes file times and adds a file.
  fs::copy(kPage, dist.path() / "page", fs::copy_options::recursive);
  Generated g(dist.path() / "page");
  auto blob = g.out.path() / "assets.bin";
  auto t0 = fs::last_write_time(blob);
  // What the generator said: it reports the tables it compressed.
  auto run = [&] {
    auto r = proc::run(
        {.argv = {(testenv::binary_dir() / "zz-assetgen").string(), (dist.path() / "page").string(), blob.string()}});
    EXPECT_TRUE(r && r->status.success());
    return r ? r->err : std::string("did not run");
  };
  EXPECT_EQ(run(), "");
  EXPECT_EQ(fs::last_write_time(blob), t0);
  // The page built again to the same bytes: new times, nothing compressed or written.
  for (auto& e : fs::recursive_directory_iterator(dist.path() / "page"))
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::last_write_time(e.path()) + std::chrono::hours(1));
  // Newer times on equal bytes cause no work, so content decides and not the clock.
  EXPECT_EQ(run(), "");
  EXPECT_EQ(fs::last_write_time(blob), t0);
  testenv::write(dist.path() / "page/new.txt", "new\n");
  EXPECT_NE(run(), "");
  auto t = assets::Table::from_blob(testenv::read(blob));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 8u);
}
