#include <gtest/gtest.h>

#include "base/process.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Runs the miniature test process; the temporary folder it made.
fs::path child_folder(const std::string& how, bool crashes) {
  proc::Options o;
  o.argv = {(testenv::binary_dir() / "tests" / "zz-temp-folder-child").string(), how};
  auto r = proc::run(o, std::chrono::seconds(60));
  EXPECT_TRUE(r) << r.error();
  if (!r) return {};
  EXPECT_EQ(r->status.signal != 0, crashes) << r->status.to_string() << ": " << r->err;
  std::string out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  EXPECT_FALSE(out.empty()) << r->err;
  return out;
}

}  // namespace

TEST(TestTempFolders, GoneAfterTheProcessEvenWhenItCrashed) {
  // An orderly exit takes the folder and the process's own parent folder with it.
  fs::path done = child_folder("exit", false);
  ASSERT_FALSE(done.empty());
  EXPECT_FALSE(fs::exists(done));
  EXPECT_FALSE(fs::exists(done.parent_path()));
  EXPECT_EQ(done.parent_path().parent_path(), fs::temp_directory_path());

  // A crash leaves its folder behind; the next test process removes it.
  fs::path left = child_folder("crash", true);
  ASSERT_FALSE(left.empty());
  EXPECT_TRUE(fs::exists(left / "file"));
  child_folder("exit", false);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(left.parent_path()));

  // A live process's folders are left alone: this process's own still stands.
  testenv::TempDir mine;
  child_folder("exit", false);
  EXPECT_TRUE(fs::is_directory(mine.path()));
}
