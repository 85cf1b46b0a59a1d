/*
 * Checks how an install id is created, kept and reported when the application announces its
 * activation through the CLI. Install supplies a temporary HOME and a fake `corvane` script;
 * fire_and_read_args sends the activation, waits for the background tasks and returns what the
 * script recorded. The tests then compare those arguments, the id file and the log line. Stderr
 * capture has to start before the activation and end after the wait, because the log line comes
 * from the background work.
 */
#include "corvane/activation.h"

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "base/tasks.h"
#include "core/dispatcher.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A HOME, and an executable folder holding a fake CLI that records its arguments.
struct Install {
  // home and exe must stay above the paths, whose initializers read them; members are built in
  // declaration order.
  testenv::TempHome home;
  testenv::TempDir exe;
  fs::path id_file = home.path() / ".zudozudevu" / "install-id";
  fs::path args_file = exe.path() / "args";
  core::Context ctx;

  Install() {
    ctx.os = platform::Os::Mac;
    ctx.exe_dir = exe.path();
    fs::path cli = exe.path() / "corvane";
    // The script writes args.tmp and then renames it, so args appears only once it is complete.
    // Its `recorded` output is what the log line shows after out=.
    testenv::write(cli,
                   "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
                   "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\necho recorded\n");
    fs::permissions(cli, fs::perms::owner_all);
  }

  std::string fire_and_read_args() {
    testing::internal::CaptureStderr();
    activation::fire_app_activation(ctx);
    EXPECT_TRUE(tasks::wait_idle(10s));
    log = testing::internal::GetCapturedStderr();
    return testenv::read(args_file);
  }
  std::string log;
};

}  // namespace

TEST(InstallId, CreatedOnceThenReused) {
  Install in;
  std::string args = in.fire_and_read_args();
  std::string id = testenv::read(in.id_file);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  EXPECT_EQ(args, "app\nactivation\ncreate\n--installId\n" + id +
                      "\n--tosVersion\n1.5\n--appVersion\n1.1.30\n--os\ndarwin\n--arch\narm64\n");
  EXPECT_EQ(in.log, "[app_activation] bin=" + (in.exe.path() / "corvane").string() +
                        " status=exit status: 0 out=recorded err=\n");

  fs::remove(in.args_file);
  in.fire_and_read_args();
  EXPECT_EQ(testenv::read(in.id_file), id);
}

TEST(InstallId, StoredTextIsTrimmedAndBlankIsReplaced) {
  Install in;
  testenv::write(in.id_file, "0b5f4a8e-2c3d-4e5f-8a9b-0c1d2e3f4a5b\n");
  struct stat before {};
  ::stat(in.id_file.c_str(), &before);
  EXPECT_NE(in.fire_and_read_args().find("--installId\n0b5f4a8e-2c3d-4e5f-8a9b-0c1d2e3f4a5b\n"), std::string::npos);
  EXPECT_EQ(testenv::read(in.id_file), "0b5f4a8e-2c3d-4e5f-8a9b-0c1d2e3f4a5b\n");  // not rewritten

  // White space alone counts as no id: a new one is generated and written over it, without a
  // trailing newline.
  testenv::write(in.id_file, " \n\t");
  auto id = activation::install_id();
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(*id, kUuid));
  EXPECT_EQ(testenv::read(in.id_file), *id);
}

TEST(InstallId, NothingWithoutHome) {
  testenv::ScopedEnv home("HOME", std::nullopt);
  EXPECT_FALSE(activation::install_id());
  core::Context ctx;
  activation::fire_app_activation(ctx);  // returns quietly, starts nothing
  EXPECT_TRUE(tasks::wait_idle(1s));
}

TEST(ActivationRecord, LinuxReportsTheRealPlatform) {
  core::Context ctx;
  ctx.os = platform::Os::Linux;
  auto args = activation::activation_args(ctx, "id");
  // Three command words and five flag/value pairs make 13, so index 10 is the value after --os and
  // index 12 the one after --arch.
  ASSERT_EQ(args.size(), 13u);
  EXPECT_EQ(args[10], "linux");
  EXPECT_EQ(args[12], platform::arch_name(platform::Os::Linux));
}

TEST(ActivationRecord, MissingCliIsReportedAndTheCommandAnswersAtOnce) {
  Install in;
  fs::remove(in.exe.path() / "corvane");
  testenv::TempDir empty;
  // An empty PATH folder keeps a `corvane` installed on the machine from being found once the one
  // beside the executable is gone.
  testenv::ScopedEnv path("PATH", empty.path().string());
  testenv::RecordingSink sink;
  core::App application(in.ctx, sink);

  testing::internal::CaptureStderr();
  std::optional<core::Result> answer;
  bool handled =
      core::dispatch(application, "record_consent_activation", json::object(), [&](core::Result r) { answer = r; });
  ASSERT_TRUE(handled);
  ASSERT_TRUE(answer);  // answered before dispatch returned
  EXPECT_EQ(**answer, nullptr);
  EXPECT_TRUE(tasks::wait_idle(10s));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[app_activation] spawn failed (bin=corvane): No such file or directory (os error 2)\n");
  // The id is stored even though the process could not start.
  EXPECT_EQ(testenv::read(in.id_file).size(), 36u);
}
