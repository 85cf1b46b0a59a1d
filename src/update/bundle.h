// Replacing the installed application folder with the one in an update
// archive (a .tar.gz holding the application folder as its one top-level
// entry), so that the installed copy is either the old one, whole, or the new
// one, whole.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bundle {

namespace fs = std::filesystem;

// Unpacks `archive` into `work` (a private folder on the same file system as
// `app_dir`, beside it), checks that the unpacked folder holds the executable
// at `exe_rel` (relative to the folder), writes it to disk and swaps it with
// `app_dir` by renames. The old copy ends up inside `work`; the caller removes
// `work`. On any failure `app_dir` is left as it was.
//
// Only regular files, folders and links that stay inside the application folder
// are unpacked: the archive's listing is checked before anything is written (no
// device nodes, FIFOs or sockets, no setuid or setgid bits, no member or link
// outside), and the unpacked tree again afterwards, links followed. tar runs as
// a streamed child that ends with the application; when it fails, the error
// keeps the first lines of what it said (the cause, such as "No space left on
// device").
std::expected<void, std::string> replace_folder(const fs::path& app_dir, const fs::path& exe_rel,
                                                const fs::path& archive, const fs::path& work);

// The system's tar program (absolute, never looked up through PATH).
std::string tar_program();

// One member as GNU tar lists it (`tar -tv --quoting-style=c`): the mode's type
// letter ('-' file, 'd' folder, 'l' symbolic link, 'h' hard link, others), whether
// setuid or setgid is set, the name and a link's target, unquoted.
struct Member {
  char type = '?';
  bool setid = false;
  std::string name;
  std::string target;
};
std::optional<Member> parse_listing_line(std::string_view line);
// Why a member may not be unpacked, as the error of an update.
std::expected<void, std::string> check_member(const Member& m);
// The first lines of what tar wrote on standard error, joined by "; ", cut to a message.
std::string tar_first_lines(std::string_view err);

}  // namespace bundle
