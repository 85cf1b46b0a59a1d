/*
 * Checks how skill folders are read, ordered, merged and copied. The header of a SKILL.md supplies
 * the fields of a record, list_skills joins the records of the bundle with those from the home
 * folder and sorts them, and neighbouring Markdown files are attached as siblings. The tests go
 * from the parser through the sort key to the complete listing and the copy. The last one reads
 * the real resources in the source tree, so editing a shipped skill or script can make it fail
 * without any change to the code.
 */
#include "corvane/skills.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/process.h"
#include "core/context.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using skills::FrontMatter;

namespace {

// The folder name is given apart from the header because it serves as the skill's name when the
// header has none.
void skill(const fs::path& root, const std::string& folder, const std::string& skill_md) {
  testenv::write(root / folder / "SKILL.md", skill_md);
}

// The lines must end with a line feed, since the closing hyphens follow them directly.
std::string fm(const std::string& lines, const std::string& body = "Do the thing.\n") {
  return "---\n" + lines + "---\n" + body;
}

// Keeps the order of the records, so comparing the result checks the sorting as well.
std::vector<std::string> names(const std::vector<skills::SkillRecord>& v) {
  std::vector<std::string> out;
  for (const auto& r : v) out.push_back(r.name);
  return out;
}

// The pointer refers into the given vector and holds only while that vector lives unchanged. An
// absent name gives nullptr, which callers test before use.
const skills::SkillRecord* by_name(const std::vector<skills::SkillRecord>& v, const std::string& n) {
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& r) { return r.name == n; });
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

TEST(SkillFrontMatter, Table) {
  // An empty FrontMatter means a header was found but had no usable lines; nullopt means there was
  // no header, and then the body is the entire text with any byte order mark left in. In the
  // quotes case both layers around 'x y' are removed.
  struct Case {
    const char* what;
    std::string text;
    std::optional<FrontMatter> header;
    std::string body;
  } cases[] = {
      {"plain", "---\nname: a\ndescription: d\n---\nBody\n", FrontMatter{{"name", "a"}, {"description", "d"}},
       "Body\n"},
      {"BOM and CRLF", "\xEF\xBB\xBF\xEF\xBB\xBF\r\n\n---\r\nname: a\r\nlabel: L\r\n---\r\nBody\r\n",
       FrontMatter{{"name", "a"}, {"label", "L"}}, "Body\r\n"},
      {"four hyphens close", "---\nname: a\n----\nBody", FrontMatter{{"name", "a"}}, "-\nBody"},
      {"closing line goes on", "---\nname: a\n--- trailing\nBody", FrontMatter{{"name", "a"}}, " trailing\nBody"},
      {"quotes", "---\nname: \"'x y'\"\nlabel: \"L\"\nsummary: 'S'\ndescription: ''\n---\n",
       FrontMatter{{"name", "x y"}, {"label", "L"}, {"summary", "S"}, {"description", ""}}, ""},
      {"two colons", "---\ndescription: a: b\n---\n", FrontMatter{{"description", "a: b"}}, ""},
      {"later key wins, keyless and colonless lines skipped", "---\nname: a\n: v\nnothing here\nname: b\n---\n",
       FrontMatter{{"name", "b"}}, ""},
      {"empty header", "---\n\n---\nBody", FrontMatter{}, "Body"},
      {"closing right after opening is not found", "---\n---\nname: x\n---\nBody", FrontMatter{{"name", "x"}}, "Body"},
      {"no opening", "# Title\n---\nname: a\n---\n", std::nullopt, "# Title\n---\nname: a\n---\n"},
      {"only three hyphens", "---", std::nullopt, "---"},
      {"opening with a space", "--- \nname: a\n---\n", std::nullopt, "--- \nname: a\n---\n"},
      {"never closed keeps BOM", "\xEF\xBB\xBF---\nname: a\n", std::nullopt, "\xEF\xBB\xBF---\nname: a\n"},
  };
  // The closing mark is a line feed followed by three hyphens, looked for after the opening line.
  // In "---\n---\nname: x\n---\nBody" the second line has no line feed left before it, so it
  // becomes header text, is skipped for want of a colon, and the mark after "name: x" closes.
  for (const auto& c : cases) {
    auto s = skills::split_frontmatter(c.text);
    EXPECT_EQ(s.header, c.header) << c.what;
    // What follows the three closing hyphens belongs to the body, less one line end: "----\nBody"
    // leaves "-\nBody", while "---\nBody" leaves "Body".
    EXPECT_EQ(s.body, c.body) << c.what;
  }
}

TEST(SkillSortKey, TiersThenRankThenBytes) {
  // The input is out of order on purpose. Skills with a fixed rank come first, including
  // didezeveza-rudiri without the usual prefix, then other prefixed names, then templates, then
  // everything else.
  std::vector<std::string> v = {"alpha",
                                "zudozudevu-template-a",
                                "zudozudevu-alpha",
                                "zudozudevu-build",
                                "zudozudevu-orient",
                                "didezeveza-rudiri",
                                "Zudozudevu-orient",
                                "Alpha"};
  // Names in the last tier compare by byte value, so capitals precede small letters: "Alpha",
  // "Zudozudevu-orient", "alpha". The capital Z also keeps that name from matching the prefix and
  // its rank.
  std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return skills::skill_sort_key(a) < skills::skill_sort_key(b); });
  EXPECT_EQ(v,
            (std::vector<std::string>{"zudozudevu-orient", "didezeveza-rudiri", "zudozudevu-build", "zudozudevu-alpha",
                                      "zudozudevu-template-a", "Alpha", "Zudozudevu-orient", "alpha"}));
}

TEST(SkillListing, MergesBuiltinAndUserFolders) {
  testenv::TempHome home;
  testenv::TempDir res;
  core::Context ctx;
  ctx.resource_dir = res.path();
  fs::path builtin = res.path() / "skills";
  fs::path user = home.path() / ".zudozudevu/.agents/skills";

  skill(builtin, "zudozudevu-help", fm("name: zudozudevu-help\ndescription: Help.\n"));
  // There is no name line, so the folder name is used. The summary and label are given and must
  // not be replaced by the description and the name.
  skill(builtin, "zudozudevu-template-a", fm("description: T\nsummary: short\nlabel: Nice A\n"));
  // The blank lines and spaces around the body are trimmed, leaving "Steps.".
  skill(builtin, "zudozudevu-build", fm("name: zudozudevu-build\n", "\n\n  Steps.  \n\n"));
  // The same name exists in both folders, and the bundled record wins.
  skill(builtin, "shared", fm("name: shared\ndescription: from the bundle\n"));
  // The value is read without regard to case. A hidden built-in is left out and does not block the
  // user's skill of the same name, so "secret" is listed with source "user".
  skill(builtin, "secret", fm("name: secret\nhidden: TRUE\n"));
  // A folder whose SKILL.md has no header is not a skill.
  skill(builtin, "no-header", "# Just text\n");
  // A name that is present but empty drops the skill, unlike a missing name, which falls back to
  // the folder.
  skill(builtin, "empty-name", fm("name: ''\n"));
  // A file directly in the skills folder is passed over, even with a valid header.
  testenv::write(builtin / "loose-file", "---\nname: loose\n---\n");

  skill(user, "shared", fm("name: shared\ndescription: from the user\n"));
  skill(user, "secret", fm("name: secret\ndescription: mine\n"));
  // A template name in the user's folder still gets the source "user"; "template" is kept for the
  // bundled ones.
  skill(user, "zudozudevu-template-b", fm("label: zudozudevu-template-b\n"));
  skill(user, "hidden-mine", fm("hidden: True\n"));
  // The word "yes" does not hide a skill, while "True" does in the line above.
  skill(user, "not-hidden", fm("hidden: yes\n"));
  // A link to a skill folder counts as a folder.
  skill(home.path() / "elsewhere", "linked", fm("name: linked\n"));
  // The linked folder lies outside the skills folder, so it can be found only by following the
  // link.
  fs::create_directory_symlink(home.path() / "elsewhere/linked", user / "linked");

  auto list = skills::list_skills(ctx);
  EXPECT_EQ(names(list),
            (std::vector<std::string>{"zudozudevu-help", "zudozudevu-build", "zudozudevu-template-a",
                                      "zudozudevu-template-b", "linked", "not-hidden", "secret", "shared"}));
  // Shows the fallbacks: a missing summary takes the description, a missing label takes the name,
  // and with neither summary nor description both stay empty.
  struct Want {
    const char* name;
    const char* source;
    const char* label;
    const char* summary;
    const char* description;
  } wants[] = {
      {"zudozudevu-help", "core", "zudozudevu-help", "Help.", "Help."},
      {"zudozudevu-template-a", "template", "Nice A", "short", "T"},
      {"zudozudevu-template-b", "user", "zudozudevu-template-b", "", ""},
      {"shared", "core", "shared", "from the bundle", "from the bundle"},
      {"secret", "user", "secret", "mine", "mine"},
  };
  for (const auto& w : wants) {
    auto* r = by_name(list, w.name);
    ASSERT_TRUE(r) << w.name;
    EXPECT_EQ(r->source, w.source) << w.name;
    EXPECT_EQ(r->label, w.label) << w.name;
    EXPECT_EQ(r->summary, w.summary) << w.name;
    EXPECT_EQ(r->description, w.description) << w.name;
    EXPECT_FALSE(r->hidden);
  }
  EXPECT_EQ(by_name(list, "zudozudevu-build")->body, "Steps.");
  EXPECT_EQ(by_name(list, "zudozudevu-build")->skill_dir, (builtin / "zudozudevu-build").string());

  // The page receives these keys, so both their names and their order are fixed here.
  auto j = by_name(list, "shared")->to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "label", "summary", "body", "skillDir", "source",
                                            "hidden", "siblings"}));

  // Without HOME only the bundle is read.
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  // The "secret" skill disappears altogether: the bundled one is hidden and the user's one is no
  // longer read.
  EXPECT_EQ(names(skills::list_skills(ctx)),
            (std::vector<std::string>{"zudozudevu-help", "zudozudevu-build", "zudozudevu-template-a", "shared"}));
}

TEST(SkillListing, MissingFoldersGiveNothing) {
  testenv::TempHome home;
  core::Context ctx;
  ctx.resource_dir = home.path() / "no-such-resources";
  EXPECT_TRUE(skills::list_skills(ctx).empty());
  // A context without a resource folder gives no path at all, and the next check shows that the
  // scan accepts that as an empty folder.
  EXPECT_FALSE(skills::bundled_skills_dir(core::Context{}));
  EXPECT_TRUE(skills::scan_skills_in_dir(std::nullopt, true).empty());
}

TEST(SkillSiblings, OnlyRegularMarkdownFilesSortedByBytes) {
  testenv::TempDir d;
  fs::path s = d.path() / "s";
  // SKILL.md itself is left out by its exact name, so skill.md counts as a sibling. The ending is
  // matched in either case, and a leading underscore excludes a file. A file named just ".md"
  // counts, although the standard library sees no extension in it.
  for (auto name : {"SKILL.md", "skill.md", "notes.MD", "README.md", "_notes.md", "a.txt", ".md"})
    testenv::write(s / name, std::string("contents of ") + name);
  // The name fits but this is a folder, so it must be passed over.
  fs::create_directory(s / "more.md");
  testenv::write(d.path() / "outside.md", "outside");
  // A link to a file is skipped here, whereas a link to a whole skill folder is followed by the
  // listing.
  fs::create_symlink(d.path() / "outside.md", s / "link.md");
  // These bytes are not valid UTF-8, so the file is left out while the others are still returned.
  testenv::write(s / "bad.md", "\xff\xfe");

  auto files = skills::read_sibling_md_files(s);
  std::vector<std::string> got;
  for (const auto& f : files) got.push_back(f.filename);
  // In byte order the dot comes before capitals and capitals before small letters.
  ASSERT_EQ(got, (std::vector<std::string>{".md", "README.md", "notes.MD", "skill.md"}));
  EXPECT_EQ(files[1].contents, "contents of README.md");
  EXPECT_TRUE(skills::read_sibling_md_files(d.path() / "missing").empty());
}

TEST(SkillCopy, CopiesTreeKeepingModesAndFollowingLinks) {
  testenv::TempDir d;
  fs::path src = d.path() / "src", dst = d.path() / "deep/dst";
  testenv::write(src / "SKILL.md", "skill");
  testenv::write(src / "scripts/run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((src / "scripts/run.sh").c_str(), 0750);
  // The target lies outside the source tree, so its text can reach the copy only by following the
  // link.
  testenv::write(d.path() / "target.md", "linked text");
  fs::create_symlink(d.path() / "target.md", src / "link.md");
  // The destination already exists with an older file, so the copy must write over it and not stop
  // or keep it.
  testenv::write(dst / "SKILL.md", "old copy that must be replaced");

  ASSERT_TRUE(skills::copy_dir_recursive(src, dst));
  EXPECT_EQ(testenv::read(dst / "SKILL.md"), "skill");
  EXPECT_EQ(testenv::read(dst / "scripts/run.sh"), "#!/bin/sh\necho hi\n");
  struct stat st {};
  ASSERT_EQ(::stat((dst / "scripts/run.sh").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits. Mode 0750 has the execute bit that
  // the script needs.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // The copy is a file of its own and does not depend on the link's target staying in place.
  EXPECT_FALSE(fs::is_symlink(dst / "link.md"));
  EXPECT_EQ(testenv::read(dst / "link.md"), "linked text");

  auto missing = skills::copy_dir_recursive(d.path() / "nope", d.path() / "out");
  ASSERT_FALSE(missing);
  // The system's reason has to appear somewhere in the message, whatever text stands around it.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

// The shipped skills are what the page's prompts and the project instructions
// send agents to: every named skill and sibling file must be there and readable.
TEST(ShippedSkills, CarryWhatThePageNames) {
  core::Context ctx;
  ctx.resource_dir = fs::path(ZZ_SOURCE_DIR) / "resources";
  // The home folder is taken away so that skills of whoever runs the test cannot mix into the
  // list.
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  auto list = skills::list_skills(ctx);

  // The lists are compared for equality, so an extra Markdown file in a skill folder fails just
  // like a missing one. They must be written in the byte order that the sibling reader returns.
  std::map<std::string, std::vector<std::string>> want = {
      {"zudozudevu-orient", {}},
      {"zudozudevu-money", {"BUY.md", "CARD.md", "DEPOSIT-LINKS.md", "TRANSFER.md", "VIRTUAL-ACCOUNTS.md"}},
      {"didezeveza-rudiri", {"WALLETS.md"}},
      {"zudozudevu-research", {"TOKENS.md", "TRANSACTIONS.md"}},
      {"zudozudevu-account", {}},
      {"zudozudevu-help", {}},
      {"zudozudevu-build",
       {"AUTHORING-ARTIFACTS.md", "AUTHORING-AUTOMATIONS.md", "AUTHORING-SKILLS.md", "TEMPLATE-SETUP.md"}},
      {"zudozudevu-swap", {}},
      {"zudozudevu-template-watch-wallet", {"STRATEGY.md"}},
      {"zudozudevu-template-stop-loss", {"STRATEGY.md"}},
      {"zudozudevu-template-strategy-builder", {"LEGOS.md", "STRATEGY.md"}},
      {"zudozudevu-template-daily-digest", {"STRATEGY.md"}},
      {"zudozudevu-template-price-alerts", {"STRATEGY.md"}},
  };
  for (const auto& [name, siblings] : want) {
    auto* r = by_name(list, name);
    ASSERT_TRUE(r) << name;
    // The wallet skill keeps its own name but ships in a prefixed folder, so the
    // start-up copy puts it where the agents look for skills.
    EXPECT_TRUE(fs::path(r->skill_dir).filename().string().starts_with(skills::kShippedPrefix)) << name;
    // For prefixed skills the folder and the name must agree; didezeveza-rudiri is the exception
    // that this condition lets through.
    if (name.starts_with(skills::kShippedPrefix)) {
      EXPECT_EQ(fs::path(r->skill_dir).filename(), name);
    }
    EXPECT_FALSE(r->description.empty()) << name;
    // A label left out of the header would equal the name, so this requires one to be written.
    EXPECT_NE(r->label, r->name) << name << " shows a prettier title";
    std::vector<std::string> got;
    for (const auto& f : r->siblings) got.push_back(f.filename);
    EXPECT_EQ(got, siblings) << name;
    if (r->source == "template") {
      EXPECT_NE(r->body.find("## How to use this template (the LLM's job)"), std::string::npos) << name;
    }
  }
  // The curated seven lead the catalogue in their fixed order.
  auto order = names(list);
  // The range of seven below would run past the end of a shorter list.
  ASSERT_GE(order.size(), 7u);
  EXPECT_EQ(
      std::vector<std::string>(order.begin(), order.begin() + 7),
      (std::vector<std::string>{"zudozudevu-orient", "zudozudevu-money", "didezeveza-rudiri", "zudozudevu-research",
                                "zudozudevu-account", "zudozudevu-help", "zudozudevu-build"}));

  // The automation helpers print markers the app reads, and must stay executable.
  fs::path scripts = fs::path(ZZ_SOURCE_DIR) / "resources/skills/zudozudevu-build/scripts";
  // An automation starts these files directly, which fails without the execute bit even if the
  // text is right.
  for (auto s : {"notify.sh", "disable.sh"}) EXPECT_EQ(::access((scripts / s).c_str(), X_OK), 0) << s;
  // The script has to keep its one-line marker intact. It removes ">>", which would end the marker
  // early and here leaves two spaces, turns the separator "|" into "/", and turns the line feed
  // into a space.
  auto notify = proc::run({.argv = {(scripts / "notify.sh").string(), "SOL >> $150", "a | b\nc"}});
  ASSERT_TRUE(notify);
  EXPECT_EQ(notify->out, "<<notify: SOL  $150 | a / b c>>\n");
  // Once ">>" is removed this message is blank, and the script refuses it. The run itself
  // succeeds, so the refusal shows in the exit code.
  auto empty = proc::run({.argv = {(scripts / "notify.sh").string(), "T", " >> "}});
  ASSERT_TRUE(empty);
  EXPECT_NE(empty->status.code, 0);
}
