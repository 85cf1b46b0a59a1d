/*
 * Covers artifact pages from their parts up to the whole application. Slug and header parsing are
 * checked first as tables, then the built-in pages and covers, then listing and reading with files
 * placed in a temporary user folder. The last test sends commands to a separate driver process and
 * compares its answers with the resources in the source tree. Tests that count artifacts rely on a
 * HOME that is empty, filled by the test itself, or unset, since user files are listed after the
 * four built-ins.
 */
#include "corvane/artifacts.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "base/process.h"
#include "corvane/skills.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using artifacts::Header;

namespace {

const std::string kWebpPrefix = "data:image/webp;base64,";

// A temporary HOME with the path of its artifacts folder. home must stay declared before dir,
// whose initializer reads it.
struct UserDir {
  testenv::TempHome home;
  fs::path dir = home.path() / ".zudozudevu/artifacts";
  void put(const std::string& name, const std::string& data) { testenv::write(dir / name, data); }
};

}  // namespace

// The length limit is 64: 64 letters pass and 65 fail, and an empty slug gets the length error
// too. Length is counted in raw bytes, so 33 stray \xC3 bytes stay within the limit and fail on
// their characters instead.
TEST(ArtifactSlug, Table) {
  const std::string len = "invalid artifact slug: length";
  const std::string chars = "invalid artifact slug: must match [a-zA-Z0-9_-]";
  struct Case {
    std::string slug;
    std::string error;  // empty: accepted
  } cases[] = {
      {"tokens", ""},
      {"A_z-09", ""},
      {std::string(64, 'a'), ""},
      {std::string(65, 'a'), len},
      {"", len},
      {"a/b", chars},
      {"a.b", chars},
      {"..", chars},
      {"with space", chars},
      {"caf\xC3\xA9", chars},
      {" tokens", chars},
      {std::string(33, '\xC3'), chars},
  };
  for (const auto& c : cases) {
    auto r = artifacts::validate_slug(c.slug);
    // Success is turned into an empty string, so one comparison covers both accepted and refused
    // slugs.
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.slug;
  }
}

// Keys match in either case and values are trimmed, but quotes are kept. A line splits at its
// first colon, so `description: d: e` gives `d: e`. The comment must come first, apart from white
// space, and must be closed, or no field is set.
TEST(ArtifactHeader, Table) {
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    std::string html;
    // An absent key gives nullopt, while a key with nothing after the colon gives an empty string;
    // the table keeps the two apart.
    O name, title, description;
  } cases[] = {
      {"plain", "<!--\nname: a\ntitle: A\ndescription: d: e\n-->\n<html>", "a", "A", "d: e"},
      {"leading white space, capital keys, quotes kept", " \n\t<!--\r\n  Title : \"Q\"  \r\nNAME:x\r\n-->", "x",
       "\"Q\"", std::nullopt},
      {"last line wins, other keys ignored", "<!-- \ntags: a, b\ntitle: one\ntitle: two\n-->", std::nullopt, "two",
       std::nullopt},
      {"one line comment", "<!-- title: t -->", std::nullopt, "t", std::nullopt},
      {"no comment first", "<html><!--\ntitle: t\n-->", std::nullopt, std::nullopt, std::nullopt},
      {"never closed", "<!--\ntitle: t\n", std::nullopt, std::nullopt, std::nullopt},
      {"empty value", "<!--\ndescription:\n-->", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Header h = artifacts::parse_frontmatter(c.html);
    EXPECT_EQ(h.name, c.name) << c.what;
    EXPECT_EQ(h.title, c.title) << c.what;
    EXPECT_EQ(h.description, c.description) << c.what;
  }
}

TEST(ArtifactBuiltins, ShipWithHeaderCoverAndOnlyReadTools) {
  // Gathers tool names across all the built-in pages, for the comparison with the whole read list
  // after the loop.
  std::set<std::string> called;
  // Finds only calls whose tool name is a quoted literal; a name passed in a variable would not be
  // seen by this test.
  std::regex call(R"(cvApi\(\s*["']([A-Za-z0-9_]+)["'])");
  for (auto slug : artifacts::kBuiltinSlugs) {
    auto html = artifacts::builtin_html(slug);
    ASSERT_TRUE(html) << slug;
    EXPECT_EQ(artifacts::parse_frontmatter(*html).name, std::string(slug));
    // The iterators below point into this string, so it has to outlive the loop.
    std::string text(*html);
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      called.insert((*it)[1]);
      EXPECT_TRUE(artifacts::is_builtin_read_tool((*it)[1].str())) << slug << " calls " << (*it)[1];
    }

    auto cover = artifacts::builtin_cover(slug);
    ASSERT_TRUE(cover) << slug;
    // A WebP file opens with RIFF, a four-byte size and WEBP, 12 bytes in all. Checking the size
    // first keeps substr(8, 4) within range.
    ASSERT_GT(cover->size(), 12u);
    EXPECT_EQ(cover->substr(0, 4), "RIFF");
    EXPECT_EQ(cover->substr(8, 4), "WEBP");
    // Where the dwebp tool is installed the cover is really decoded; elsewhere the header check
    // above has to do.
    if (auto dwebp = proc::which("dwebp")) {
      testenv::TempDir d;
      testenv::write(d.path() / "c.webp", std::string(*cover));
      auto r =
          proc::run({.argv = {*dwebp, "-quiet", (d.path() / "c.webp").string(), "-o", (d.path() / "c.png").string()}});
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->status.success()) << slug << ": " << r->err;
    }
  }
  // Every listed read tool is used by some page, so the list stays no wider than needed.
  EXPECT_EQ(called, std::set<std::string>(artifacts::kBuiltinReadTools.begin(), artifacts::kBuiltinReadTools.end()));
  // Built-in slugs match exactly: neither case nor a trailing space is forgiven.
  EXPECT_FALSE(artifacts::builtin_html("Tokens"));
  EXPECT_FALSE(artifacts::builtin_html("tokens "));
}

TEST(ArtifactListing, BuiltinsThenUserFiles) {
  UserDir u;
  auto only = artifacts::list_artifacts();  // no user folder yet
  ASSERT_EQ(only.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(only[i].name, artifacts::kBuiltinSlugs[i]);
    EXPECT_EQ(only[i].source, "corvane");
    EXPECT_FALSE(only[i].title.empty());
  }

  // Of the entries made here, five are expected in the list: quoted, plain, with space, tokens and
  // the escape link. The upper-case extension, the .txt file, the file that is not UTF-8 and the
  // directory named like a page are left out.
  u.put("quoted.html", "<!--\nTitle: \"Quoted\"\ndescription: d\n-->\n<p>");
  u.put("plain.html", "<p>no header</p>");
  u.put("with space.html", "<p>");
  u.put("tokens.html", "<!--\nname: tokens\n-->");
  u.put("UPPER.HTML", "<p>");
  u.put("notes.txt", "<p>");
  u.put("bad.html", "\xff\xfe");
  fs::create_directories(u.dir / "folder.html");
  testenv::write(u.home.path() / "outside.html", "<!--\ntitle: Outside\n-->");
  // A link is listed under its own file name, escape, with the title read from its target,
  // Outside. Reading the same kind of link is refused in the containment test below.
  fs::create_symlink(u.home.path() / "outside.html", u.dir / "escape.html");

  auto list = artifacts::list_artifacts();
  ASSERT_GE(list.size(), 4u);
  // Keyed by title, so the order of user entries does not matter. Titles must stay distinct here,
  // or entries would overwrite each other and the size check would fail.
  std::map<std::string, artifacts::Artifact> user;
  for (size_t i = 4; i < list.size(); ++i) {
    EXPECT_EQ(list[i].source, "user");
    user[list[i].title] = list[i];
  }
  // Title, then name and description. Without a title in the header the title falls back to the
  // file name, as for plain and tokens.
  std::map<std::string, std::pair<std::string, std::string>> want = {
      {"\"Quoted\"", {"quoted", "d"}}, {"plain", {"plain", ""}},    {"with space", {"with space", ""}},
      {"tokens", {"tokens", ""}},      {"Outside", {"escape", ""}},
  };
  ASSERT_EQ(user.size(), want.size());
  for (const auto& [title, nd] : want) {
    ASSERT_TRUE(user.contains(title)) << title;
    EXPECT_EQ(user[title].name, nd.first);
    EXPECT_EQ(user[title].description, nd.second);
  }
  auto j = list[0].to_json();
  EXPECT_EQ(j.dump(), ojson({{"name", list[0].name},
                             {"title", list[0].title},
                             {"description", list[0].description},
                             {"source", "corvane"}})
                          .dump());
}

TEST(ArtifactRead, UserFilesAndContainment) {
  UserDir u;
  u.put("mine.html", "<p>mine</p>");
  // A user page and cover that reuse a built-in slug must not replace the built-in ones; the reads
  // of tokens below prove it.
  u.put("tokens.html", "user copy");
  u.put("tokens.cover.webp", "user cover");
  // The explicit length keeps the zero bytes; without it the string would end after RIFF.
  u.put("mine.cover.webp", std::string("RIFF\0\0\0\0WEBP", 12));
  u.put("with space.html", "<p>");
  // A directory can be resolved as a path but not read as a file, which leads to the `no cover for
  // dir` error.
  fs::create_directories(u.dir / "dir.cover.webp");
  u.put("bad.html", "\xff\xfe");
  testenv::write(u.home.path() / "outside.html", "outside");
  fs::create_symlink(u.home.path() / "outside.html", u.dir / "escape.html");
  // This link's target stays inside the folder, so alias reads as mine, unlike escape.
  fs::create_symlink(u.dir / "mine.html", u.dir / "alias.html");
  testenv::write(u.home.path() / ".zudozudevu/artifacts-old/old.html", "sibling folder");

  EXPECT_EQ(*artifacts::read_artifact("mine"), "<p>mine</p>");
  EXPECT_EQ(*artifacts::read_artifact("alias"), "<p>mine</p>");
  EXPECT_EQ(*artifacts::read_artifact("tokens"), std::string(*artifacts::builtin_html("tokens")));
  EXPECT_EQ(*artifacts::read_artifact_cover("tokens"),
            kWebpPrefix + ids::base64(std::string(*artifacts::builtin_cover("tokens"))));
  EXPECT_EQ(*artifacts::read_artifact_cover("mine"), kWebpPrefix + ids::base64(std::string("RIFF\0\0\0\0WEBP", 12)));

  struct Case {
    std::string what;
    std::expected<std::string, std::string> got;
    // Only the start of the message is compared, which leaves the system's own wording after it
    // free to vary.
    std::string prefix;
  } cases[] = {
      {"slug chars", artifacts::read_artifact("with space"), "invalid artifact slug: must match [a-zA-Z0-9_-]"},
      {"slug length", artifacts::read_artifact_cover(std::string(65, 'a')), "invalid artifact slug: length"},
      {"missing page", artifacts::read_artifact("nope"), "path resolve failed: No such file or directory"},
      {"missing cover", artifacts::read_artifact_cover("plain"), "path resolve failed: No such file or directory"},
      {"link out of the folder", artifacts::read_artifact("escape"), "artifact path escapes user dir"},
      {"unreadable cover", artifacts::read_artifact_cover("dir"), "no cover for dir: "},
      {"not UTF-8", artifacts::read_artifact("bad"), "failed to read artifact bad: "},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_TRUE(c.got.error().starts_with(c.prefix)) << c.what << ": " << c.got.error();
  }

  // Whole path components: a sibling folder sharing the name's start is outside.
  auto sib = artifacts::resolve_under_user_dir(u.dir / "../artifacts-old/old.html", u.dir);
  ASSERT_FALSE(sib);
  EXPECT_EQ(sib.error(), "artifact path escapes user dir");
  // mine.html exists, so the failure can only come from the missing folder, which has its own
  // message.
  auto nodir = artifacts::resolve_under_user_dir(u.dir / "mine.html", u.home.path() / "gone");
  ASSERT_FALSE(nodir);
  EXPECT_TRUE(nodir.error().starts_with("artifacts dir resolve failed: ")) << nodir.error();
}

// Built-in pages and covers do not depend on HOME. A valid slug that is not built in needs the
// user folder, and so reports the missing variable.
TEST(ArtifactRead, WithoutHome) {
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(artifacts::list_artifacts().size(), 4u);
  EXPECT_TRUE(artifacts::read_artifact("watchlist"));
  EXPECT_TRUE(artifacts::read_artifact_cover("watchlist"));
  EXPECT_EQ(artifacts::read_artifact("mine").error(), "HOME not set");
  EXPECT_EQ(artifacts::read_artifact_cover("mine").error(), "HOME not set");
}

// The test driver runs the real dispatcher with the resources laid beside it, as
// the application finds them beside its executable.
TEST(ShippedResources, ThroughTheTestDriver) {
  testenv::TempHome home;
  fs::path driver = testenv::binary_dir() / "tests/zz-dispatch";
  ASSERT_TRUE(fs::exists(driver));
  // One JSON request per line; the id comes back with the answer and is used to find it below.
  std::string input = R"({"id":"skills","cmd":"list_skills","args":{}})"
                      "\n"
                      R"({"id":"artifacts","cmd":"list_artifacts","args":{}})"
                      "\n";
  for (auto slug : artifacts::kBuiltinSlugs)
    input += R"({"id":"read-)" + std::string(slug) + R"(","cmd":"read_artifact","args":{"name":")" + std::string(slug) +
             "\"}}\n";
  auto r =
      proc::run({.argv = {driver.string()}, .env = {{"HOME", home.path().string()}}}, std::chrono::seconds(30), input);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->status.success()) << r->err;

  // Answers are stored by id, so the order in which the driver writes them is not part of the
  // check.
  std::map<std::string, json> answers;
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) {
    auto v = json::parse(line);
    ASSERT_TRUE(v["ok"].get<bool>()) << line;
    answers[v["id"].get<std::string>()] = v["value"];
  }

  // Every shipped, non-hidden skill folder is listed under its own name.
  std::set<std::string> shipped, listed;
  fs::path src = fs::path(ZZ_SOURCE_DIR) / "resources/skills";
  for (auto& e : fs::directory_iterator(src)) {
    auto header = skills::split_frontmatter(testenv::read(e.path() / "SKILL.md")).header;
    ASSERT_TRUE(header && header->contains("name")) << e.path();
    // The presence of the hidden key is enough to leave a skill out, whatever its value.
    if (!header->contains("hidden")) shipped.insert(header->at("name"));
  }
  for (auto& s : answers["skills"]) listed.insert(s["name"].get<std::string>());
  // Two empty sets would compare equal, so this keeps the next check from passing with nothing to
  // compare.
  EXPECT_FALSE(shipped.empty());
  EXPECT_EQ(listed, shipped);

  // The temporary HOME holds no user pages, so just the four built-ins are listed.
  ASSERT_EQ(answers["artifacts"].size(), 4u);
  for (auto slug : artifacts::kBuiltinSlugs) {
    std::string file = testenv::read(fs::path(ZZ_SOURCE_DIR) / "resources/artifacts" / (std::string(slug) + ".html"));
    EXPECT_EQ(answers["read-" + std::string(slug)].get<std::string>(), file) << slug;
  }
}
