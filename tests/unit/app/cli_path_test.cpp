/*
 * Tests the managed block that puts tool folders on PATH in shell profiles, and the start-up step
 * that links the bundled CLI and extends PATH. The block tests work on strings and on files in a
 * temporary folder. The start-up tests build a Machine, whose scoped HOME, PATH and
 * NPM_CONFIG_PREFIX must be in place before the step runs, because the step changes the
 * environment of the test process itself. They then read back the links, the variables and the
 * profile files.
 */
#include "app/cli_path.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace fs = std::filesystem;
using platform::Os;

namespace {

// Built by the function under test, so the other tests follow its format; the first test pins the
// exact text.
const std::string kBlock = cli_path::profile_block({"/data/bin", "/data/npm-global/bin"});

// An application bundle, its data folder and a HOME, with PATH and the npm
// prefix restored afterwards.
struct Machine {
  // Declaration order matters: bundle and data are derived from dir, and on destruction the
  // variables are restored before the folders are removed.
  testenv::TempHome home;
  testenv::TempDir dir;
  testenv::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  testenv::ScopedEnv npm{"NPM_CONFIG_PREFIX", std::nullopt};
  fs::path bundle = dir.path() / "ZudoZudevu.app" / "Contents";
  fs::path data = dir.path() / "data";
  core::Context ctx;

  Machine() {
    ctx.os = Os::Mac;
    ctx.exe_dir = bundle / "MacOS";
    ctx.resource_dir = bundle / "Resources";
    fs::create_directories(ctx.exe_dir);
    fs::create_directories(ctx.resource_dir);
  }
  // Reads ctx at the time of the call, so a test can change the system or the folders first.
  void run() { cli_path::ensure_cli_path(ctx, data, ctx.resource_dir); }
};

}  // namespace

TEST(ProfileBlock, IsThreeLinesWithTheFoldersInFront) {
  EXPECT_EQ(kBlock,
            "# >>> zeloagents (managed) >>>\n"
            "export PATH=\"/data/bin:/data/npm-global/bin:$PATH\"\n"
            "# <<< zeloagents (managed) <<<");
}

TEST(ProfileBlock, FolderNamesCannotBreakOutOfTheQuotedWord) {
  // Inside double quotes the shell still acts on the double quote, the dollar sign, the backquote
  // and the backslash, so each must gain a backslash. Parentheses and spaces stay as they are.
  std::string block = cli_path::profile_block({R"(/Users/a"b/$(rm -rf ~)/`x`/c\d)"});
  EXPECT_NE(block.find(R"(export PATH="/Users/a\"b/\$(rm -rf ~)/\`x\`/c\\d:$PATH")"), std::string::npos) << block;
}

TEST(ProfileBlock, NewTextForEveryShapeOfProfile) {
  const std::string old_block =
      "# >>> zeloagents (managed) >>>\nexport PATH=\"/old:$PATH\"\n# <<< zeloagents (managed) <<<";
  // A blank profile becomes just the block, an old block is replaced where it stands, and
  // otherwise the block is appended after one empty line, which is not added twice if the text
  // already ends in one. A closing marker with no opening marker before it does not count as a
  // block.
  struct Case {
    const char* name;
    std::string old;
    std::string want;
  } cases[] = {
      {"empty", "", kBlock + "\n"},
      {"blank", " \n\t\n", kBlock + "\n"},
      {"trailing blank lines", "alias ll='ls -l'\n\n", "alias ll='ls -l'\n\n" + kBlock + "\n"},
      {"block with other folders", "before\n" + old_block + "\nafter\n", "before\n" + kBlock + "\nafter\n"},
      {"only the closing marker", "x\n# <<< zeloagents (managed) <<<\n",
       "x\n# <<< zeloagents (managed) <<<\n\n" + kBlock + "\n"},
      {"markers reversed", "# <<< zeloagents (managed) <<<\n# >>> zeloagents (managed) >>>\n",
       "# <<< zeloagents (managed) <<<\n# >>> zeloagents (managed) >>>\n\n" + kBlock + "\n"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(cli_path::with_block(c.old, kBlock), c.want) << c.name;
    // Later starts settle on one block and then change nothing.
    std::string second = cli_path::with_block(c.want, kBlock);
    // The fixed point is asked of the second result, not of the first: in the reversed case the
    // stray opening marker now has a closing one after it, so one more call may still change the
    // text.
    EXPECT_EQ(cli_path::with_block(second, kBlock), second) << c.name;
    size_t blocks = 0;
    // Counts export lines rather than markers, since stray markers from the old text may remain.
    for (size_t at = 0; (at = second.find("export PATH=", at)) != std::string::npos; ++at) ++blocks;
    EXPECT_EQ(blocks, 1u) << c.name << ": " << second;
  }
  // With a stray closing marker above it, our own block is still found.
  EXPECT_EQ(cli_path::with_block(cases[4].want, kBlock), cases[4].want);
}

TEST(ProfileBlock, UpsertCreatesOnlyWhereAskedAndRewritesOnlyOnChange) {
  testenv::TempDir dir;
  fs::path zprofile = dir.path() / ".zprofile";
  fs::path bash_profile = dir.path() / ".bash_profile";
  // The flag says whether a missing file may be created: with true .zprofile appears, with false
  // .bash_profile does not.
  cli_path::upsert_profile_block(zprofile, true, kBlock);
  cli_path::upsert_profile_block(bash_profile, false, kBlock);
  EXPECT_EQ(testenv::read(zprofile), kBlock + "\n");
  EXPECT_FALSE(fs::exists(bash_profile));

  // Unchanged content is not written at all: the file keeps its inode and time.
  struct stat before {
  }, after{};
  ::stat(zprofile.c_str(), &before);
  cli_path::upsert_profile_block(zprofile, true, kBlock);
  ::stat(zprofile.c_str(), &after);
  // A file replaced by way of a rename would have another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // An empty file counts as existing, so it gets the block even with the flag false.
  testenv::write(bash_profile, "");
  cli_path::upsert_profile_block(bash_profile, false, kBlock);
  EXPECT_EQ(testenv::read(bash_profile), kBlock + "\n");

  // Not UTF-8: not the kind of file we edit.
  std::string binary = "\xff\xfe profile";
  // The byte 0xff cannot occur anywhere in UTF-8, so the first byte already rules the text out.
  testenv::write(bash_profile, binary);
  cli_path::upsert_profile_block(bash_profile, false, kBlock);
  EXPECT_EQ(testenv::read(bash_profile), binary);
}

TEST(ProfileBlock, UserFileKeepsItsModeAndItsSymbolicLink) {
  testenv::TempDir dir;
  fs::path dotfiles = dir.path() / "dotfiles" / "profile";
  testenv::write(dotfiles, "export EDITOR=vi\n");
  ::chmod(dotfiles.c_str(), 0600);
  fs::path chain = dir.path() / "link-to-link";
  fs::create_symlink(dotfiles, chain);
  fs::path profile = dir.path() / ".profile";
  // A relative target, so .profile leads to link-to-link and from there to the real file. The edit
  // must follow both steps and leave both links in place.
  fs::create_symlink("link-to-link", profile);

  cli_path::upsert_profile_block(profile, false, kBlock);
  EXPECT_TRUE(fs::is_symlink(profile));
  EXPECT_TRUE(fs::is_symlink(chain));
  EXPECT_EQ(testenv::read(dotfiles), "export EDITOR=vi\n\n" + kBlock + "\n");
  struct stat st {};
  ::stat(dotfiles.c_str(), &st);
  // The mask drops the file type and keeps the permission bits; 0600 shows that the mode was
  // carried over and not left to the umask.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles.parent_path()), fs::directory_iterator()), 1);
}

TEST(EnsureCliPath, LinksTheBundledCliAndExtendsPath) {
  Machine m;
  testenv::write(m.ctx.exe_dir / "corvane", "#!/bin/sh\n");
  fs::create_directories(m.data / "bin");
  fs::create_symlink("/somewhere/codex", m.data / "bin" / "codex");  // stale, left by an older release
  testenv::write(m.data / "bin" / "cv", "an old file in the way");

  m.run();
  for (const char* name : {"corvane", "cv"}) {
    ASSERT_TRUE(fs::is_symlink(m.data / "bin" / name)) << name;
    // Both names point straight at the program, and the old regular file named cv has given way to
    // a link.
    EXPECT_EQ(fs::read_symlink(m.data / "bin" / name), m.ctx.exe_dir / "corvane");
  }
  // symlink_status does not follow the link. A plain exists would answer false for a dangling link
  // that was still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(m.data / "bin" / "codex")));
  EXPECT_TRUE(fs::is_directory(m.data / "npm-global"));
  EXPECT_EQ(std::string(std::getenv("NPM_CONFIG_PREFIX")), (m.data / "npm-global").string());
  std::string bin = (m.data / "bin").string(), npm_bin = (m.data / "npm-global" / "bin").string();
  // The application's own folder comes first, so its programs win over others of the same name.
  EXPECT_EQ(std::string(std::getenv("PATH")), bin + ":" + npm_bin + ":/usr/bin:/bin");
  EXPECT_EQ(testenv::read(m.home.path() / ".zprofile"), cli_path::profile_block({bin, npm_bin}) + "\n");
}

TEST(EnsureCliPath, SecondStartLeavesProfilesByteIdentical) {
  Machine m;
  testenv::write(m.home.path() / ".zprofile", "alias ll='ls -l'\n\n");
  testenv::write(m.home.path() / ".profile", "");
  m.run();
  std::string z = testenv::read(m.home.path() / ".zprofile"), p = testenv::read(m.home.path() / ".profile");
  // rfind from position 0 is a test for the beginning. The old text already ends in an empty line,
  // so no second one is added.
  EXPECT_EQ(z.rfind("alias ll='ls -l'\n\n# >>> zeloagents (managed) >>>\n", 0), 0u) << z;
  m.run();
  EXPECT_EQ(testenv::read(m.home.path() / ".zprofile"), z);
  EXPECT_EQ(testenv::read(m.home.path() / ".profile"), p);
  // Of the three profiles this one was not there before, and the step must not create it.
  EXPECT_FALSE(fs::exists(m.home.path() / ".bash_profile"));
}

TEST(EnsureCliPath, CliUnderItsTargetNameOrMissing) {
  {
    Machine m;
    testenv::write(m.ctx.exe_dir / "corvane-aarch64-apple-darwin", "#!/bin/sh\n");
    m.run();
    // The link keeps the short name while its target carries the platform suffix.
    EXPECT_EQ(fs::read_symlink(m.data / "bin" / "cv"), m.ctx.exe_dir / "corvane-aarch64-apple-darwin");
  }
  {
    Machine m;
    fs::create_directories(m.data / "bin");
    fs::create_symlink("/somewhere/codex", m.data / "bin" / "codex");
    m.run();
    EXPECT_FALSE(fs::exists(fs::symlink_status(m.data / "bin" / "corvane")));
    EXPECT_TRUE(fs::is_symlink(m.data / "bin" / "codex"));  // only replaced together with the CLI links
    // The bin folder goes in front of PATH even when there is no CLI to link.
    EXPECT_EQ(std::string(std::getenv("PATH")).rfind((m.data / "bin").string() + ":", 0), 0u);
  }
}

TEST(EnsureCliPath, LinuxFindsTheCliBesideTheExecutable) {
  Machine m;
  m.ctx.os = Os::Linux;
  // Machine made only the bundle's folders; the write below makes this one.
  m.ctx.exe_dir = m.dir.path() / "opt";
  m.ctx.resource_dir = m.ctx.exe_dir / "resources";
  testenv::write(m.ctx.exe_dir / "corvane", "#!/bin/sh\n");
  m.run();
  EXPECT_EQ(fs::read_symlink(m.data / "bin" / "corvane"), m.ctx.exe_dir / "corvane");
}

TEST(EnsureCliPath, WithoutResourceFolderOrHome) {
  Machine m;
  // With PATH unset the result must be the npm folder alone. A trailing colon would add an empty
  // entry, which the shell takes as the current folder.
  testenv::ScopedEnv path("PATH", std::nullopt);
  cli_path::ensure_cli_path(m.ctx, m.data, std::nullopt);
  // Without a resource folder no bin folder is made, and it is missing from PATH as well.
  EXPECT_FALSE(fs::exists(m.data / "bin"));
  EXPECT_EQ(std::string(std::getenv("PATH")), (m.data / "npm-global" / "bin").string());
  EXPECT_NE(testenv::read(m.home.path() / ".zprofile").find((m.data / "npm-global" / "bin").string() + ":$PATH"),
            std::string::npos);

  testenv::ScopedEnv no_home("HOME", std::nullopt);
  // The first call wrote this file, so it is removed to show that the second call, without HOME,
  // does not write it again.
  fs::remove(m.home.path() / ".zprofile");
  cli_path::ensure_cli_path(m.ctx, m.data, m.ctx.resource_dir);
  EXPECT_FALSE(fs::exists(m.home.path() / ".zprofile"));
  EXPECT_EQ(std::string(std::getenv("PATH")).rfind((m.data / "bin").string() + ":", 0), 0u);
}
