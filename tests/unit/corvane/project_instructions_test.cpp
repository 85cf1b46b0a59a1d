/*
 * Checks how a prompt and an index of skills are merged into AGENTS.md in the home folder. The
 * text between two markers is replaced by each call, and the text around them belongs to the user
 * and must survive. Tests prepare an old file or skill folders in an Env, call
 * set_project_instructions and compare the resulting file byte for byte. A call creates the
 * folder, writes AGENTS.md by renaming a new file into place and then links CLAUDE.md to it, and
 * the error cases depend on that order.
 */
#include "corvane/project_instructions.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/tasks.h"
#include "core/context.h"
#include "core/dispatcher.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
namespace pi = project_instructions;
using namespace std::chrono_literals;

namespace {

// Held as std::string so that expected texts can be put together with +.
const std::string kStart(pi::kStartMarker);
const std::string kEnd(pi::kEndMarker);

// Gives a test its own home and resource folders. Built-in skills live under the resource folder
// and user skills under the home folder, so the same skill name can be placed in both. The two
// folders are declared before ctx and exist when the constructor reads res.
struct Env {
  testenv::TempHome home;
  testenv::TempDir res;
  core::Context ctx;
  Env() { ctx.resource_dir = res.path(); }
  fs::path dir() const { return home.path() / ".zudozudevu"; }
  fs::path agents() const { return dir() / "AGENTS.md"; }
  fs::path builtin(const std::string& n) const { return res.path() / "skills" / n; }
  fs::path user(const std::string& n) const { return dir() / ".agents/skills" / n; }
  // The header must end with a line feed, because the closing hyphens are added directly behind
  // it.
  void add(const fs::path& folder, const std::string& header) {
    testenv::write(folder / "SKILL.md", "---\n" + header + "---\nBody\n");
  }
  // A failed ASSERT leaves this helper and not the calling test, which then goes on to its own
  // checks.
  void set(const std::string& prompt) {
    auto r = pi::set_project_instructions(ctx, prompt);
    ASSERT_TRUE(r) << r.error();
  }
};

// The block carries no line feed after the end marker; callers add what they expect there.
std::string block(const std::string& prompt) { return kStart + "\n\n" + prompt + "\n\n" + kEnd; }

}  // namespace

TEST(ProjectInstructions, MarkersAndIntroductionsAreExact) {
  // A file written earlier holds the old markers. If their text changed, that block would count as
  // user text and a second one would be put in front of it.
  EXPECT_EQ(pi::kStartMarker.size(), 63u);
  EXPECT_EQ(pi::kEndMarker.size(), 23u);
  // One template and one hidden skill are enough to bring up both sections measured below. The
  // second argument, the user's skills, stays empty.
  skills::SkillRecord t{.name = "zudozudevu-template-x", .skill_dir = "/b/x"};
  skills::SkillRecord h{.name = "other", .skill_dir = "/b/o", .hidden = true};
  std::string index = pi::build_skill_index({t, h}, {});
  std::string head = "## Available skills\n\n";
  ASSERT_TRUE(index.starts_with(head));
  size_t intro_end = index.find("### ");
  EXPECT_EQ(intro_end - head.size(), 321u);  // the introduction and its two line feeds
  // Section heading, its introduction and the blank line after it.
  size_t tpl = index.find("### Templates (customize then save as your own)\n\n");
  // The search starts inside the heading and stops at the blank line that ends it; two bytes
  // further the introduction begins. It runs to the next blank line, and that distance is its
  // length.
  size_t tpl_intro = index.find("\n\n", tpl + 4) + 2;
  EXPECT_EQ(index.find("\n\n", tpl_intro) - tpl_intro, 352u);
  size_t req = index.find("### Available on request\n\n");
  size_t req_intro = index.find("\n\n", req + 4) + 2;
  EXPECT_EQ(index.find("\n\n", req_intro) - req_intro, 206u);
  EXPECT_NE(index.find("(e.g. \"Use the zudozudevu-template-watch-wallet template\")"), std::string::npos);
}

TEST(ProjectInstructions, FreshFileAndLink) {
  Env e;
  e.set("  \n Be helpful. \n\n");
  // White space around the prompt is trimmed before it goes into the block.
  EXPECT_EQ(testenv::read(e.agents()), block("Be helpful.") + "\n");
  EXPECT_TRUE(fs::is_symlink(e.dir() / "CLAUDE.md"));
  // The target is relative, so the link keeps working if the folder is moved.
  EXPECT_EQ(fs::read_symlink(e.dir() / "CLAUDE.md"), "AGENTS.md");

  // An empty prompt does not remove the block: it replaces "Be helpful." and leaves four line
  // feeds between the markers.
  e.set("");
  EXPECT_EQ(testenv::read(e.agents()), kStart + "\n\n\n\n" + kEnd + "\n");
}

TEST(ProjectInstructions, IndexSectionsAndSecondCallIsByteIdentical) {
  Env e;
  e.add(e.builtin("zudozudevu-orient"), "name: zudozudevu-orient\ndescription: Tour.\n");
  e.add(e.builtin("zudozudevu-help"), "name: zudozudevu-help\ndescription: Help.\n");
  // Without a name in the header the folder name is used, as the expected index line shows.
  e.add(e.builtin("zudozudevu-template-watch"), "description: Watch it.\n");
  e.add(e.builtin("ops"), "name: ops\ndescription: Hidden ops.\nhidden: true\n");
  e.add(e.builtin("plain"), "name: plain\n");  // not shipped-prefixed, not hidden: in no section
  e.add(e.user("ops"), "name: ops\n");         // shadowed by the hidden built-in
  // The hidden flag moves a built-in skill to the section for requests, but a user's hidden skill
  // still appears under "Your skills".
  e.add(e.user("mine"), "name: mine\nhidden: true\n");
  // The name is taken by a built-in skill, so this copy is dropped and the index points to the
  // bundled folder.
  e.add(e.user("zudozudevu-help"), "name: zudozudevu-help\n");
  e.set("Prompt.");

  auto b = [&](const std::string& n) { return e.res.path().string() + "/skills/" + n; };
  std::string mine = e.user("mine").string();
  std::string want = kStart + "\n\nPrompt.\n\n## Available skills\n\n";
  std::string text = testenv::read(e.agents());
  ASSERT_TRUE(text.starts_with(want)) << text;
  // The escapes are the UTF-8 bytes of an em dash. The help skill comes before orient here, the
  // reverse of their order in list_skills.
  std::string sections =
      "### Curated by ZudoZudevu\n\n"
      "- **zudozudevu-help** \xE2\x80\x94 Help.\n  Body: `" +
      b("zudozudevu-help") +
      "/SKILL.md`\n"
      "- **zudozudevu-orient** \xE2\x80\x94 Tour.\n  Body: `" +
      b("zudozudevu-orient") + "/SKILL.md`\n\n";
  EXPECT_NE(text.find(sections), std::string::npos) << text;
  EXPECT_NE(text.find("- **zudozudevu-template-watch** \xE2\x80\x94 Watch it.\n  Body: `" +
                      b("zudozudevu-template-watch") + "/SKILL.md`\n\n### Available on request\n\n"),
            std::string::npos);
  // The mine skill has no description, so its line ends with the space after the dash.
  EXPECT_NE(text.find("- **ops** \xE2\x80\x94 Hidden ops.\n  Body: `" + b("ops") +
                      "/SKILL.md`\n\n### Your skills\n\n"
                      "- **mine** \xE2\x80\x94 \n  Body: `" +
                      mine + "/SKILL.md`\n\n\n" + kEnd + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("plain"), std::string::npos);
  // The name ops does appear, for the built-in skill, so the user's copy is looked for by its
  // path.
  EXPECT_EQ(text.find(e.user("ops").string()), std::string::npos);

  // The second call must find its own block and put the same bytes back, or the file would grow
  // each time the prompt is saved.
  e.set("Prompt.");
  EXPECT_EQ(testenv::read(e.agents()), text);
}

TEST(ProjectInstructions, MergesAroundUserText) {
  // Only a start marker followed by an end marker makes a block that is replaced; otherwise the
  // whole old text is kept behind a new block. In the first case the three line feeds after the
  // block are two separators and the one the notes began with, while the three at the end of the
  // notes shrink to one. The last case gets no final line feed, because the old block had none
  // after it.
  struct Case {
    const char* what;
    std::string old;
    std::string want;
  } cases[] = {
      {"no markers: block in front", "\n  My notes.\n\n\n", block("P") + "\n\n\n  My notes.\n"},
      {"only white space", " \n\t\n", block("P") + "\n"},
      {"block between user text", "above\n\n" + block("old") + "\n\nbelow\n", "above\n\n" + block("P") + "\n\nbelow\n"},
      {"end before start", "x " + kEnd + " y " + kStart + "\n", block("P") + "\n\nx " + kEnd + " y " + kStart + "\n"},
      {"start marker alone", kStart + "\nstray\n", block("P") + "\n\n" + kStart + "\nstray\n"},
      {"invalid UTF-8 kept byte for byte", "\xff\xfe notes\n" + block("old"), "\xff\xfe notes\n" + block("P")},
  };
  for (const auto& c : cases) {
    Env e;
    testenv::write(e.agents(), c.old);
    e.set("P");
    EXPECT_EQ(testenv::read(e.agents()), c.want) << c.what;
  }

  // After the end-before-start repair the next call replaces only the new block.
  Env e;
  testenv::write(e.agents(), kEnd + "\n" + kStart);
  e.set("one");
  e.set("two");
  // The stray markers stay behind the new block in their old order, and the text still ends
  // without a line feed.
  EXPECT_EQ(testenv::read(e.agents()), block("two") + "\n\n" + kEnd + "\n" + kStart);
}

TEST(ProjectInstructions, ClaudeLink) {
  {
    // A regular CLAUDE.md is the user's own file and is left alone; the next case shows that a
    // link is replaced, even one pointing elsewhere.
    Env e;
    testenv::write(e.dir() / "CLAUDE.md", "my own claude file");
    e.set("P");
    EXPECT_FALSE(fs::is_symlink(e.dir() / "CLAUDE.md"));
    EXPECT_EQ(testenv::read(e.dir() / "CLAUDE.md"), "my own claude file");
  }
  {
    Env e;
    fs::create_directories(e.dir());
    fs::create_symlink("/etc/hostname", e.dir() / "CLAUDE.md");
    e.set("P");
    EXPECT_EQ(fs::read_symlink(e.dir() / "CLAUDE.md"), "AGENTS.md");
    EXPECT_EQ(testenv::read(e.dir() / "CLAUDE.md"), block("P") + "\n");
  }
}

TEST(ProjectInstructions, WritesThroughRenameKeepingMode) {
  Env e;
  testenv::write(e.agents(), "notes\n");
  ::chmod(e.agents().c_str(), 0600);
  struct stat before {};
  ::stat(e.agents().c_str(), &before);
  e.set("P");
  struct stat after {};
  ::stat(e.agents().c_str(), &after);
  // The old file still existed when the new one was created, so the two cannot share an inode
  // number.
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took its place
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // The temporary file must have been renamed away, leaving nothing behind in the folder.
  for (auto& entry : fs::directory_iterator(e.dir()))
    EXPECT_EQ(entry.path().filename().string().find("tmp."), std::string::npos) << entry.path();
}

TEST(ProjectInstructions, Errors) {
  {
    testenv::ScopedEnv no_home("HOME", std::nullopt);
    // An empty context is enough, because the missing HOME is reported before any resource folder
    // is needed.
    auto r = pi::set_project_instructions(core::Context{}, "P");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "HOME not set");
  }
  {
    Env e;
    testenv::write(e.dir(), "a file where the folder should be");
    auto r = pi::set_project_instructions(e.ctx, "P");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to create ~/.zudozudevu: ")) << r.error();
  }
  // Root may read a file whatever its mode, so the call would succeed and the case would prove
  // nothing.
  if (::geteuid() != 0) {
    // An AGENTS.md that cannot be read is not overwritten.
    Env e;
    testenv::write(e.agents(), "secret notes");
    ::chmod(e.agents().c_str(), 0);
    auto r = pi::set_project_instructions(e.ctx, "P");
    ASSERT_FALSE(r);
    // A failure to read the old text is reported with the same prefix as a failure to write.
    EXPECT_TRUE(r.error().starts_with("failed to write AGENTS.md: ")) << r.error();
    ::chmod(e.agents().c_str(), 0600);
    EXPECT_EQ(testenv::read(e.agents()), "secret notes");
  }
  {
    // A folder named AGENTS.md cannot be replaced.
    Env e;
    fs::create_directories(e.agents());
    auto r = pi::set_project_instructions(e.ctx, "P");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to write AGENTS.md: ")) << r.error();
    EXPECT_FALSE(fs::exists(e.dir() / "CLAUDE.md"));  // the link step did not run
  }
}

TEST(ProjectInstructions, CommandNeedsPrompt) {
  Env e;
  testenv::RecordingSink sink;
  core::App application{e.ctx, sink};
  auto call = [&](json args) {
    // The callback holds its own share of this object, so it stays valid even if the reply arrives
    // after the wait has ended.
    auto done = std::make_shared<tasks::OneShot<core::Result>>();
    EXPECT_TRUE(core::dispatch(application, "set_project_instructions", std::move(args),
                               [done](core::Result r) { done->set(std::move(r)); }));
    return *done->wait_for(10s);
  };
  auto ok = call(json{{"prompt", "Hi"}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->is_null());
  // The helper also expects dispatch to return true, so a missing prompt arrives as an error
  // through the callback and not as an unknown command.
  EXPECT_FALSE(call(json::object()));
}
