/*
 * Checks how attachments sent as data URLs are named, written to disk, listed in the prompt and
 * read back. Staging decodes each usable entry into a fresh folder under HOME, and its file list
 * feeds augment_prompt, while read_chat_attachment turns a staged path into a data URL again. The
 * tests depend on HOME, so those that touch the disk use a temporary home, and one removes the
 * variable altogether.
 */
#include "chat/attachments.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

// Only the part after the last slash or backslash counts. If that part is empty, "." or "..", the
// name becomes "attachment", so "dir/" and "a\.." both end there, while "..." is an ordinary name
// and stays.
TEST(Attachments, Names) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"photo.png", "photo.png"},
      {"C:\\Users\\me\\report final.pdf", "report_final.pdf"},
      {"../../etc/passwd", "passwd"},
      {"dir/", "attachment"},
      {"..", "attachment"},
      {".", "attachment"},
      {"a\\..", "attachment"},
      {"...", "..."},
      {"\xe5\x86\x99\xe7\x9c\x9f.png", "__.png"},  // one "_" per character, whatever its length in bytes
      {"\xf0\x9f\x93\xb7", "_"},
      {"a b\tc$d", "a_b_c_d"},
      {"", "attachment"},
  };
  for (auto& c : cases) EXPECT_EQ(chat::sanitized_name(c.name), c.want) << c.name;

  // Very long names are shortened, keeping the extension, so the file can be written.
  std::string long_name = std::string(400, 'n') + ".jpeg";
  std::string s = chat::sanitized_name(long_name);
  EXPECT_LE(s.size(), 200u);
  EXPECT_TRUE(s.ends_with("n.jpeg"));
}

TEST(Attachments, StagingAndNote) {
  testenv::TempHome home;
  std::vector<chat::Attachment> list;
  for (int i = 1; i <= 100; ++i) list.push_back({"f.txt", "text/plain", "data:,skipped"});  // not Base64
  // The note for this entry later shows text/x-one, which comes from the attachment's own field.
  // The image/png inside the URL is passed over.
  list[0] = {"one.txt", "text/x-one", "data:image/png;base64,b25l"};  // the header's type is not used
  list[1] = {"two.bin", "application/octet-stream", "data:;base64,not base64!"};
  // Nothing follows the comma, which is valid Base64 for zero bytes, so an empty file is written.
  // That differs from entry 2, whose text cannot be decoded and which yields no file.
  list[99] = {"last.txt", "text/plain", "data:text/plain;base64,"};
  list.push_back({std::string(300, 'y') + ".txt", "text/plain", "data:text/plain;base64,eQ=="});

  auto staged = chat::stage_attachments(list);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->folder.parent_path(), home.path() / ".zudozudevu/.attachments");
  EXPECT_EQ(staged->folder.filename().string().size(), 36u);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(staged->folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Of 101 entries only 1, 100 and 101 are written. Each number is the position in the list,
  // padded to two digits, and skipped entries still use theirs up.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "01-one.txt");
  EXPECT_EQ(names[1], "100-last.txt");
  EXPECT_TRUE(names[2].starts_with("101-yyy")) << names[2];
  EXPECT_EQ(testenv::read(staged->folder / "01-one.txt"), "one");
  EXPECT_EQ(testenv::read(staged->folder / "100-last.txt"), "");

  std::string note = chat::augment_prompt("p", staged->files);
  std::string head = "\n\n[The user attached these files \xe2\x80\x94 read them from disk as needed:]\n";
  // The size is in bytes: the dash in the header takes three of the 69.
  EXPECT_EQ(head.size(), 69u);
  EXPECT_EQ(note.substr(0, 1 + head.size()), "p" + head);
  EXPECT_NE(note.find("- " + (staged->folder / "01-one.txt").string() + " (text/x-one)\n"), std::string::npos);
  EXPECT_EQ(chat::augment_prompt("p", {}), "p");

  // Every attachment skipped: nothing listed, an empty folder remains.
  auto none = chat::stage_attachments({{"a", "text/plain", "data:text/plain,plain"}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->files.empty());
  EXPECT_TRUE(fs::is_empty(none->folder));
}

TEST(Attachments, StagingWithoutHome) {
  testenv::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(chat::stage_attachments({{"a", "t", "data:;base64,YQ=="}}).error(), "HOME not set");
}

TEST(Attachments, ReadBack) {
  testenv::TempHome home;
  // The home is new and has no attachments folder yet, so resolving that folder fails first,
  // whatever path was asked for.
  EXPECT_TRUE(chat::read_chat_attachment("/etc/hostname", "text/plain")
                  .error()
                  .starts_with("attachments dir resolve failed: No such file or directory"));

  auto staged = chat::stage_attachments({{"pic.png", "image/png", "data:image/png;base64,iVBORw0KGgo="}});
  ASSERT_TRUE(staged);
  ASSERT_EQ(staged->files.size(), 1u);
  std::string file = staged->files[0].path;
  // The media type in the answer is the caller's argument. An empty one falls back to
  // application/octet-stream, although the file is named pic.png.
  EXPECT_EQ(*chat::read_chat_attachment(file, "image/png"), "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(*chat::read_chat_attachment(file, ""), "data:application/octet-stream;base64,iVBORw0KGgo=");

  // The page may leave the media type out (through the real dispatcher).
  proc::Options o;
  o.argv = {(testenv::binary_dir() / "tests/zz-dispatch").string()};
  o.env["HOME"] = home.path().string();
  for (auto [args, want] :
       {std::pair{json{{"path", file}}, "data:application/octet-stream;base64,iVBORw0KGgo="},
        std::pair{json{{"path", file}, {"mediaType", nullptr}}, "data:application/octet-stream;base64,iVBORw0KGgo="},
        std::pair{json{{"path", file}, {"mediaType", "image/png"}}, "data:image/png;base64,iVBORw0KGgo="}}) {
    json req = {{"id", 1}, {"cmd", "read_chat_attachment"}, {"args", args}};
    auto r = proc::run(o, std::chrono::seconds(30), req.dump() + "\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::parse(r->out), (json{{"id", 1}, {"ok", true}, {"value", want}})) << args.dump();
  }

  fs::path root = home.path() / ".zudozudevu/.attachments";
  testenv::write(home.path() / "secret.txt", "s");
  testenv::write(root / "loose.txt", "l");
  fs::create_symlink(home.path() / "secret.txt", staged->folder / "link.txt");
  fs::create_directories(home.path() / ".zudozudevu/.attachments-evil/x");
  testenv::write(home.path() / ".zudozudevu/.attachments-evil/x/f", "e");
  // These paths all exist, so each refusal is about location. Three steps up from the staged
  // folder lead to the home, the link resolves to a file outside, and loose.txt lies in the root
  // instead of in a staged folder. The last path shares the text prefix ".attachments" with the
  // root, so comparing plain strings would let it through.
  for (std::string p : {(staged->folder / "../../../secret.txt").string(), (staged->folder / "link.txt").string(),
                        (root / "loose.txt").string(), staged->folder.string(), root.string(),
                        (home.path() / ".zudozudevu/.attachments-evil/x/f").string()})
    EXPECT_EQ(chat::read_chat_attachment(p, "text/plain").error(), "attachment path escapes attachments dir") << p;
  // A missing file directly inside a staged folder gets the not-found error, not the escape error.
  EXPECT_EQ(chat::read_chat_attachment((staged->folder / "nope.png").string(), "image/png").error(),
            "attachment not found: No such file or directory (os error 2)");
}
