/*
 * Checks how chats stored by Claude Code and Codex are listed, summarised and paged, by writing
 * session files under a temporary home and comparing what sessions::list_sessions and
 * sessions::load_session give back. A test that needs files starts with a TempHome, then puts
 * fixtures or inline JSON lines into the folders that claude_dir() and codex_dir() derive from it.
 * The listing sorts by modification time, so place() stamps a fixed one after writing. Paging
 * tests number their records in "i", which shows exactly which slice came back.
 */
#include "chat/sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "backend/claude.h"
#include "backend/session_files.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using testenv::TempHome;

namespace {

// claude_dir() derives the project folder from this string and place() writes it into the
// fixtures, so both have to use the same one for a file to count as belonging here.
std::string cwd_of(const TempHome& h) { return (h.path() / ".zudozudevu").string(); }

// Copies a fixture, filling in the working directory, and sets its mtime.
fs::path place(const TempHome& h, const std::string& fixture, const fs::path& dest, int64_t mtime_s) {
  std::string text = testenv::read(testenv::fixtures_dir() / "sessions" / fixture);
  // The search starts from the beginning after each replacement, so the path filled in must not
  // itself contain CWD, or the loop would not end.
  for (size_t p; (p = text.find("CWD")) != std::string::npos;) text.replace(p, 3, cwd_of(h));
  testenv::write(dest, text);
  // Set after the write, which would otherwise leave the current time. Zero nanoseconds make the
  // listed mtime_ms exactly mtime_s times 1000.
  struct timespec ts[2] = {{mtime_s, 0}, {mtime_s, 0}};
  ::utimensat(AT_FDCWD, dest.c_str(), ts, 0);
  return dest;
}

// value() throws when no folder can be derived, which ends the test before it writes anything.
fs::path claude_dir(const TempHome& h) { return backend::claude::project_sessions_dir(cwd_of(h)).value(); }
fs::path codex_dir(const TempHome& h) { return h.path() / ".codex/sessions/2026/12/01"; }

// Numbers the records from 0. With n = 400 the noise follows records 0, 50 and so on up to 350,
// eight times, and must not shift the indexes or the total.
std::string jsonl_of_records(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += R"({"type":"user","i":)" + std::to_string(i) + "}\n";
    if (i % 50 == 0) out += "\n  \nnot json\n{\"type\":\"summary\"}\r\n";  // skipped lines between records
  }
  return out;
}

}  // namespace

TEST(Sessions, PreviewAndProjectNames) {
  EXPECT_EQ(session_files::truncate_preview("  short  ", 80), "short");
  std::string s80(80, 'a'), s200(200, 'b');
  EXPECT_EQ(session_files::truncate_preview(s80, 80), s80);
  // The limit counts what is kept and the ellipsis comes on top: 200 letters become 80 plus one
  // three-byte character.
  EXPECT_EQ(session_files::truncate_preview(s200, 80), std::string(80, 'b') + "\xE2\x80\xA6");
  // Three letters of two bytes each, cut at 2, keep four bytes: the limit counts characters, and a
  // cut by bytes would keep just one letter.
  EXPECT_EQ(session_files::truncate_preview("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  // A replaced character gives one dash per UTF-16 unit, not per UTF-8 byte: "/." gives two
  // dashes, the two-byte letter in the third name gives one.
  struct {
    std::string cwd, want;
  } names[] = {
      {"/home/u/.zudozudevu", "-home-u--zudozudevu"},
      {"/home/first_last/.zudozudevu", "-home-first-last--zudozudevu"},
      {"/Users/J\xC3\xB6rg Doe/.x", "-Users-J-rg-Doe--x"},
      {"/a/\xF0\x9F\x98\x80", "-a---"},  // beyond the BMP: two UTF-16 units
  };
  for (auto& n : names) EXPECT_EQ(backend::claude::project_name(n.cwd), n.want) << n.cwd;
}

TEST(Sessions, ListingSummariesOrderAndFilters) {
  TempHome h;
  place(h, "claude-basic.jsonl", claude_dir(h) / "claude-basic.jsonl", 1000);
  place(h, "claude-first-item-rejected.jsonl", claude_dir(h) / "rejected.jsonl", 3000);
  place(h, "claude-other-types.jsonl", claude_dir(h) / "other.jsonl", 2000);
  // This file and codex-foreign.jsonl get the newest times, 4000 and 9000, so either would head
  // the list if it were not filtered out.
  place(h, "claude-empty.jsonl", claude_dir(h) / "empty.jsonl", 4000);
  testenv::write(claude_dir(h) / "notes.txt", "{}");
  place(h, "codex-basic.jsonl", codex_dir(h) / "rollout-2026-12-01T10-00-00-0199a1b2.jsonl", 2000);
  // With no id in the records, the id comes from the file name: what follows the last "rollout-",
  // without the extension, here "tail-id".
  place(h, "codex-no-id.jsonl", codex_dir(h) / "x-rollout-y-rollout-tail-id.jsonl", 500);
  place(h, "codex-foreign.jsonl", codex_dir(h) / "rollout-foreign.jsonl", 9000);

  auto list = sessions::list_sessions();
  std::vector<std::string> got;
  for (auto& s : list) got.push_back(s.to_json().dump());
  // Comparing the dumped text also pins the order of the keys, and that a missing preview is
  // written as null rather than left out.
  std::vector<std::string> want = {
      R"({"id":"rejected","mtime_ms":3000000,"preview":null,"message_count":2,"source":"claude"})",
      // equal times keep collection order: Claude Code before Codex
      R"({"id":"other","mtime_ms":2000000,"preview":null,"message_count":1,"source":"claude"})",
      R"({"id":"0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","mtime_ms":2000000,"preview":"Summarise my wallets","message_count":2,"source":"codex"})",
      R"({"id":"claude-basic","mtime_ms":1000000,"preview":"Hello there, agent","message_count":2,"source":"claude"})",
      R"({"id":"tail-id","mtime_ms":500000,"preview":"no id here","message_count":1,"source":"codex"})",
  };
  EXPECT_EQ(got, want);
}

TEST(Sessions, ListingKeepsTheNewest200AndNeedsHome) {
  TempHome h;
  // Each file is one second newer than the one before, so keeping the newest 200 of 250 drops s0
  // to s49.
  for (int i = 0; i < 250; ++i)
    place(h, "claude-basic.jsonl", claude_dir(h) / ("s" + std::to_string(i) + ".jsonl"), 1000 + i);
  auto list = sessions::list_sessions();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().id, "s249");
  EXPECT_EQ(list.back().id, "s50");
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(sessions::list_sessions().empty());
}

// The list is read again after every turn: a file is summarised again only when
// it changed. A rewrite that keeps its size and time is taken as no change.
TEST(Sessions, ListingReadsAgainOnlyTheFilesThatChanged) {
  TempHome h;
  fs::path claude = place(h, "claude-basic.jsonl", claude_dir(h) / "claude-basic.jsonl", 1000);
  fs::path codex = place(h, "codex-basic.jsonl", codex_dir(h) / "rollout-2026-12-01T10-00-00-0199a1b2.jsonl", 2000);
  // Joins preview and time in listing order, so one comparison covers the words, the time and the
  // sorting.
  auto previews = [] {
    std::vector<std::string> out;
    for (auto& s : sessions::list_sessions()) out.push_back(s.preview.value_or("-") + "@" + std::to_string(s.mtime_ms));
    return out;
  };
  // Same size, same time, other words.
  auto rewrite = [](const fs::path& p, const std::string& from, const std::string& to, int64_t mtime_s) {
    // `from` must be in the file: otherwise find gives npos and replace throws.
    std::string text = testenv::read(p);
    text.replace(text.find(from), from.size(), to);
    testenv::write(p, text);
    struct timespec ts[2] = {{mtime_s, 0}, {mtime_s, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
  };
  std::vector<std::string> first = {"Summarise my wallets@2000000", "Hello there, agent@1000000"};
  EXPECT_EQ(previews(), first);
  // Both replacements keep the length and the time, so the old words in the next listing show that
  // the summaries were reused.
  rewrite(claude, "Hello", "Jello", 1000);
  rewrite(codex, "Summarise", "Summarize", 2000);
  EXPECT_EQ(previews(), first);
  // Starts from "Jello", which is what the file holds although the listing still says "Hello". The
  // new time alone brings a fresh summary, while the Codex entry keeps its old one.
  rewrite(claude, "Jello", "Cello", 3000);
  EXPECT_EQ(previews(), (std::vector<std::string>{"Cello there, agent@3000000", "Summarise my wallets@2000000"}));
  // Here the size changes as well as the time, and the entry moves to the front.
  rewrite(codex, "Summarize", "List", 4000);
  EXPECT_EQ(previews(), (std::vector<std::string>{"List my wallets@4000000", "Cello there, agent@3000000"}));
  // A remembered summary must not keep a deleted file in the list.
  fs::remove(claude);
  EXPECT_EQ(previews(), (std::vector<std::string>{"List my wallets@4000000"}));
}

TEST(Sessions, LongWorkingDirectoriesAreMatchedByRecordedCwd) {
  TempHome h;
  // Two folder names of 120 characters push the project name past 200, while each stays within the
  // usual limit of 255 for one name.
  std::string deep = (h.path() / std::string(120, 'd') / std::string(120, 'e')).string();
  testenv::ScopedEnv home("HOME", deep);
  fs::path dir = backend::claude::project_sessions_dir(deep + "/.zudozudevu").value();
  // Both folders below share these 200 characters and differ in the suffix, so the name cannot
  // tell which one belongs to this directory; the cwd inside the records has to.
  std::string cut = dir.filename().string().substr(0, 200);
  std::string line = R"({"type":"user","cwd":")" + deep +
                     R"(/.zudozudevu","message":{"content":"deep"}})"
                     "\n";
  testenv::write(dir.parent_path() / (cut + "-1a2b3c") / "long.jsonl", line);
  testenv::write(dir.parent_path() / (cut + "-999999") / "other.jsonl",
                 R"({"type":"user","cwd":"/elsewhere","message":{"content":"x"}})"
                 "\n");
  auto list = sessions::list_sessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "long");
  EXPECT_EQ(list[0].preview, "deep");
}

TEST(Sessions, LoadPagesNewestFirst) {
  TempHome h;
  testenv::write(claude_dir(h) / "big.jsonl", jsonl_of_records(400));
  // Renders a page as first..last with its start and total. Leaving out the limit gives the
  // default page of 150 records.
  auto page = [&](std::optional<uint64_t> before, std::optional<uint64_t> limit = std::nullopt) {
    auto r = sessions::load_session({"big", std::nullopt, cwd_of(h), limit, before});
    EXPECT_TRUE(r) << r.error();
    if (!r) return std::string("(no page)");
    std::string first = r->events.empty() ? "-" : r->events.front()["i"].dump();
    std::string last = r->events.empty() ? "-" : r->events.back()["i"].dump();
    return first + ".." + last + " start " + std::to_string(r->start) + " total " + std::to_string(r->total);
  };
  // A page ends before the smaller of `before` and the total, and starts `limit` records earlier
  // but not below 0. Passing the returned start as the next `before` walks back without gaps: 250,
  // 100, 0.
  EXPECT_EQ(page(std::nullopt), "250..399 start 250 total 400");
  EXPECT_EQ(page(250), "100..249 start 100 total 400");
  EXPECT_EQ(page(100), "0..99 start 0 total 400");
  EXPECT_EQ(page(1000), "250..399 start 250 total 400");
  EXPECT_EQ(page(0), "-..- start 0 total 400");
  // A limit of 0 is taken as given and not as the default, so start equals the end, 400.
  EXPECT_EQ(page(std::nullopt, 0), "-..- start 400 total 400");
  EXPECT_EQ(page(10, 3), "7..9 start 7 total 400");
}

TEST(Sessions, LoadFindsFilesAndReportsErrors) {
  TempHome h;
  // Stored under a different project than cwd_of(h), so finding it shows that the search goes
  // beyond the folder of the given directory.
  testenv::write(h.path() / ".claude/projects/-other-project/elsewhere.jsonl",
                 "{\"type\":\"user\"}\n{\"type\":\"summary\"}\n");
  place(h, "codex-basic.jsonl", codex_dir(h) / "rollout-2026-12-01-abc123.jsonl", 1);
  // The byte 0xff cannot occur in UTF-8. It fails the whole load, even though the line before it
  // is a good record.
  testenv::write(claude_dir(h) / "bad.jsonl", "{\"type\":\"user\"}\n\xff\n");

  auto found = sessions::load_session({"elsewhere", std::nullopt, cwd_of(h)});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->total, 1u);
  auto every = sessions::load_session({"elsewhere", std::string("other"), std::nullopt});
  ASSERT_TRUE(every);
  EXPECT_EQ(every->total, 2u);  // an unknown source keeps every JSON record
  // The listing test shows that this fixture records another id, so abc123 is matched by the file
  // name.
  auto codex = sessions::load_session({"abc123", std::string("codex")});
  ASSERT_TRUE(codex) << codex.error();
  // The listing counts 2 messages for the same fixture: a loaded record need not be a message.
  EXPECT_EQ(codex->total, 3u);
  ASSERT_FALSE(codex->events.empty());
  EXPECT_EQ(codex->events[0]["payload"]["role"], "user");

  struct {
    sessions::LoadSessionArgs args;
    std::string want;
  } errors[] = {
      {{"missing"}, "claude session missing not found"},
      {{"missing", std::string("codex")}, "codex session missing not found"},
      {{"bad", std::nullopt, cwd_of(h)}, "failed to read session: stream did not contain valid UTF-8"},
      {{"../../../etc/passwd", std::nullopt, cwd_of(h)}, "claude session ../../../etc/passwd not found"},
      {{"/abs/x", std::string("codex")}, "codex session /abs/x not found"},
  };
  // Ids holding path separators get the same answer as an unknown id.
  for (auto& e : errors) {
    auto r = sessions::load_session(e.args);
    ASSERT_FALSE(r) << e.want;
    EXPECT_EQ(r.error(), e.want);
  }
  // With the projects folder gone, the error is the failure to read it and no longer "not found".
  fs::remove_all(h.path() / ".claude");
  auto r = sessions::load_session({"x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to read projects: No such file or directory (os error 2)");
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(sessions::load_session({"x"}).error(), "HOME not set");
}

TEST(Sessions, LoadKeepsOnlyWholeJsonRecordsOfTheRightType) {
  TempHome h;
  struct {
    std::string line;
    bool kept;
  } lines[] = {
      {R"({"type":"user"})", true},
      {R"(  {"type" : "assistant", "n": [1, -2.5e3, true, null, {"x": "\"q\""}]}  )", true},
      {R"({"type":"us\u0065r"})", true},                   // escapes decoded
      {R"({"a":{"type":"user"}})", false},                 // only the top level counts
      {R"({"type":"user",})", false},                      // trailing comma
      {R"({"type":"user"} x)", false},                     // trailing garbage
      {R"({"type":"user")", false},                        // truncated
      {R"({"type":"user","n":01})", false},                // leading zero
      {"{\"type\":\"user\",\"s\":\"tab\there\"}", false},  // raw control character
      {R"(["type","user"])", false},
      {R"({"type":7})", false},
  };
  std::string file;
  int want = 0;
  for (auto& l : lines) {
    file += l.line + "\n";
    want += l.kept;
  }
  testenv::write(claude_dir(h) / "mixed.jsonl", file);
  auto r = sessions::load_session({"mixed", std::nullopt, cwd_of(h)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->total, static_cast<uint64_t>(want));
  // Event 1 is the second kept line, the assistant record; -2.5e3 in its list has to arrive as a
  // number.
  EXPECT_EQ(r->events.at(1)["n"][1], -2500.0);
}
