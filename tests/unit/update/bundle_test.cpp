/*
 * Checks how an update archive is examined and put in place of an installed folder. Entries are
 * laid out byte by byte as a tar file, compressed with gzip and handed to bundle::replace_folder,
 * which works on an Install: a temporary folder with an old copy and a work folder beside it.
 * Refused archives must leave the old executable as it was, accepted ones must replace it. The
 * parser for tar's listing and the shortening of tar's error output are also tested directly on
 * fixed text.
 */
#include "update/bundle.h"

#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// One member of an archive made by hand, so that an archive can hold what no
// test may create on disk (device nodes, setuid files, links that lead out).
struct Entry {
  // The entries below are brace-initialised by position, so the order name, type, mode, link, data
  // must stay.
  std::string name;
  char type = '0';  // '0' file, '1' hard link, '2' symbolic link, '3' character device, '5' folder, '6' FIFO
  unsigned mode = 0644;
  std::string link;
  std::string data;
};

// Writes v as width - 1 octal digits padded with zeros and leaves the field's last byte alone:
// 0755 in a field of 8 becomes "0000755" followed by the NUL already there. v must fit those
// digits, as a longer text would shift the rest of the header.
void octal(std::string& block, size_t at, size_t width, unsigned long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), v);
  block.replace(at, width - 1, buf);
}

// A gzipped ustar archive of the entries.
fs::path make_archive(const fs::path& dir, const std::vector<Entry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    // A header is one block of 512 bytes. Fields not set below stay NUL, and each replace swaps
    // equal lengths so that the later offsets hold.
    std::string h(512, '\0');
    h.replace(0, e.name.size(), e.name);
    octal(h, 100, 8, e.mode);
    octal(h, 108, 8, 0);
    octal(h, 116, 8, 0);
    // Only plain files have data after the header, so other types must state size 0 or a reader
    // would skip over the next header.
    octal(h, 124, 12, e.type == '0' ? e.data.size() : 0);
    octal(h, 136, 12, 1700000000);
    h[156] = e.type;
    h.replace(157, e.link.size(), e.link);
    // The length is given because the text holds a NUL. The literal is in two pieces because
    // "\000" in one piece would be read as a single octal escape.
    h.replace(257, 8,
              std::string("ustar\0"
                          "00",
                          8));
    octal(h, 329, 8, e.type == '3' ? 1 : 0);
    octal(h, 337, 8, e.type == '3' ? 3 : 0);
    // The checksum is defined over the header with its own field filled with spaces, so the spaces
    // go in before the sum. The width of 7 below then writes six digits and leaves two spaces.
    h.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    octal(h, 148, 7, sum);
    tar += h;
    if (e.type == '0') {
      tar += e.data;
      // Data is filled up to a whole block: 19 bytes get 493 NULs, and an exact multiple of 512
      // gets none because of the outer remainder.
      tar.append((512 - e.data.size() % 512) % 512, '\0');
    }
  }
  // Two blocks of zeros mark the end of a tar archive.
  tar.append(1024, '\0');
  static int n = 0;
  fs::path file = dir / ("a" + std::to_string(++n) + ".tar");
  testenv::write(file, tar);
  proc::Options o;
  // gzip replaces the .tar by a .tar.gz of the same name, which is the path returned. With -n it
  // stores neither name nor time.
  o.argv = {"gzip", "-n", file.string()};
  auto r = proc::run(o, std::chrono::seconds(30));
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
  // return a path.
  EXPECT_TRUE(r && r->status.success());
  return file.string() + ".gz";
}

const Entry kTop{"App/", '5', 0755};
const Entry kExe{"App/zudozudevu", '0', 0755, "", "#!/bin/sh\necho new\n"};

struct Install {
  // Declared first because app and work are initialised from its path.
  testenv::TempDir dir;
  fs::path app = dir.path() / "App";
  fs::path work = dir.path() / ".App.update-abcdef";
  Install() {
    fs::create_directories(app);
    testenv::write(app / "zudozudevu", "old\n");
    fs::create_directories(work);
  }
  std::expected<void, std::string> replace(const std::vector<Entry>& entries) {
    return bundle::replace_folder(app, "zudozudevu", make_archive(dir.path(), entries), work);
  }
};

}  // namespace

// The last case turns on how ".." is resolved. Read as text, self/.. is App itself; followed on
// disk, self leads to App and ".." then to App's parent.
TEST(UpdateBundle, OnlyFilesFoldersAndLinksThatStayInsideAreUnpacked) {
  struct Case {
    const char* what;
    std::vector<Entry> more;
    std::string want;
  } cases[] = {
      {"a FIFO", {{"App/pipe", '6'}}, "App/pipe, which is neither a file, a folder nor a link"},
      {"a device node", {{"App/zero", '3', 0666}}, "App/zero, which is neither a file, a folder nor a link"},
      {"a setuid program",
       {{"App/su", '0', 04755, "", "x"}},
       "App/su, which would run with its owner's or group's rights"},
      {"a setgid folder",
       {{"App/shared/", '5', 02755}},
       "App/shared/, which would run with its owner's or group's rights"},
      {"an absolute link",
       {{"App/passwd", '2', 0777, "/etc/passwd"}},
       "a link that leads outside the application folder"},
      {"a link up and out", {{"App/up", '2', 0777, "../../etc"}}, "a link that leads outside the application folder"},
      {"a hard link out", {{"App/h", '1', 0644, "../x"}}, "a link that leads outside the application folder"},
      {"a member outside", {{"../evil", '0', 0644, "", "x"}}, "../evil, which lies outside its folder"},
      {"a member that climbs out", {{"App/../../evil", '0', 0644, "", "x"}}, "which lies outside its folder"},
      // Each link alone stays inside; followed as the system follows them, the second leads out.
      {"a link through a link",
       {{"App/self", '2', 0777, "."}, {"App/out", '2', 0777, "self/.."}},
       "App/out, a link that leads outside the application folder"},
  };
  for (const auto& c : cases) {
    Install in;
    // The usual folder and executable come first, so that the added member is the reason for the
    // refusal.
    std::vector<Entry> entries{kTop, kExe};
    entries.insert(entries.end(), c.more.begin(), c.more.end());
    auto r = in.replace(entries);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.want), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(testenv::read(in.app / "zudozudevu"), "old\n") << c.what;
    EXPECT_FALSE(fs::exists(in.dir.path() / "evil")) << c.what;
    EXPECT_FALSE(fs::exists(in.dir.path().parent_path() / "evil")) << c.what;
  }
}

// A symbolic link's target counts from the link's own folder, a hard link's from the top of the
// archive, hence "libz.so.1" beside "App/lib/libz.so.1".
TEST(UpdateBundle, LinksInsideAndModesWithoutRaisedRightsInstall) {
  Install in;
  auto r = in.replace({kTop,
                       kExe,
                       {"App/lib/", '5', 0755},
                       {"App/lib/libz.so.1", '0', 0644, "", "lib"},
                       {"App/lib/libz.so", '2', 0777, "libz.so.1"},
                       {"App/skills", '2', 0777, "lib"},
                       {"App/copy", '1', 0644, "App/lib/libz.so.1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testenv::read(in.app / "zudozudevu"), "#!/bin/sh\necho new\n");
  // Reading this path goes through two links, skills to lib and libz.so to libz.so.1.
  EXPECT_EQ(testenv::read(in.app / "skills" / "libz.so"), "lib");
  EXPECT_EQ(testenv::read(in.app / "copy"), "lib");
}

// Names end at their closing quote, not at the first arrow, so a name may itself contain " -> ".
// Escapes are undone: \303\251 becomes the two bytes C3 A9. An s in the owner's or the group's
// execute place sets setid.
TEST(UpdateBundle, ListingLines) {
  struct Case {
    std::string line;
    char type;
    bool setid;
    std::string name, target;
  } cases[] = {
      {R"(drwxr-xr-x 0/0               0 2026-12-18 03:39 "A/")", 'd', false, "A/", ""},
      {R"(-rwsr-xr-x 0/0               0 2026-12-18 03:39 "A/suid")", '-', true, "A/suid", ""},
      {R"(drwxr-sr-x 0/0               0 2026-12-18 03:39 "A/sub/")", 'd', true, "A/sub/", ""},
      {R"(lrwxrwxrwx 0/0               0 2026-12-18 03:39 "A/out" -> "../../etc")", 'l', false, "A/out", "../../etc"},
      {R"(hrw-r--r-- 0/0               0 2026-12-18 03:39 "A/we ird \"x\" -> y" link to "A/hard")", 'h', false,
       "A/we ird \"x\" -> y", "A/hard"},
      {R"(-rw-r--r-- 0/0               0 2026-12-18 03:39 "A/line\nfeed\303\251\\")", '-', false,
       "A/line\nfeed\xC3\xA9\\", ""},
      {R"(crw-r--r-- 0/0             1,3 2026-12-18 03:39 "A/zero")", 'c', false, "A/zero", ""},
  };
  for (const auto& c : cases) {
    auto m = bundle::parse_listing_line(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->type, c.type) << c.line;
    EXPECT_EQ(m->setid, c.setid) << c.line;
    EXPECT_EQ(m->name, c.name) << c.line;
    EXPECT_EQ(m->target, c.target) << c.line;
  }
  EXPECT_FALSE(bundle::parse_listing_line(R"(-rw-r--r-- 0/0 0 2026-12-18 03:39 "unterminated)"));
  EXPECT_FALSE(bundle::parse_listing_line("short"));
}

// tar names the cause first and sums up last ("Exiting with failure status").
TEST(UpdateBundle, AFailedUnpackKeepsTarsFirstLines) {
  // Three lines are kept and joined with "; ". The empty line is dropped without counting as one
  // of them.
  EXPECT_EQ(bundle::tar_first_lines("tar: App/blob: Cannot write: No space left on device\n"
                                    "tar: App/more: Cannot write: No space left on device\n\n"
                                    "tar: App/last: Cannot write: No space left on device\n"
                                    "tar: Exiting with failure status due to previous errors\n"),
            "tar: App/blob: Cannot write: No space left on device; tar: App/more: Cannot write: No space left on "
            "device; tar: App/last: Cannot write: No space left on device");
  Install in;
  testenv::write(in.dir.path() / "broken.tar.gz", "not gzip at all");
  auto r = bundle::replace_folder(in.app, "zudozudevu", in.dir.path() / "broken.tar.gz", in.work);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("the update archive could not be unpacked (exit status: 2): gzip: stdin: not in "
                            "gzip format"))
      << r.error();
}
