#include "update/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/streamed_child.h"
#include "base/text.h"

namespace bundle {

namespace {

using namespace std::chrono_literals;

// How much of tar's complaint an error keeps: its first lines hold the cause.
constexpr size_t kTarLines = 3;
constexpr size_t kTarChars = 300;

std::string err_text() { return std::strerror(errno); }

// Exchanges two paths in one step where the system can; otherwise moves the
// old one aside and the new one in, putting the old one back if that fails.
std::expected<void, std::string> swap_dirs(const fs::path& app_dir, const fs::path& fresh, const fs::path& aside) {
#ifdef RENAME_EXCHANGE
  // Afterwards `fresh` names the old copy, inside the work folder.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, app_dir.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return std::unexpected("cannot swap in the new application folder: " + err_text());
#endif
  if (::rename(app_dir.c_str(), aside.c_str()) != 0)
    return std::unexpected("cannot move the installed application aside: " + err_text());
  if (::rename(fresh.c_str(), app_dir.c_str()) != 0) {
    std::string why = err_text();
    ::rename(aside.c_str(), app_dir.c_str());
    return std::unexpected("cannot move the new application folder in: " + why);
  }
  return {};
}

// Writes the unpacked files to disk before they replace the installed ones.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
#ifdef __linux__
  ::syncfs(fd);
#else
  ::fsync(fd);
#endif
  ::close(fd);
}

}  // namespace

std::string tar_program() {
  for (const char* p : {"/usr/bin/tar", "/bin/tar"})
    if (::access(p, X_OK) == 0) return p;
  return "/usr/bin/tar";
}

std::string tar_first_lines(std::string_view err) {
  std::string out;
  size_t lines = 0;
  while (!err.empty() && lines < kTarLines) {
    size_t nl = err.find('\n');
    std::string_view line = text::trim(err.substr(0, nl));
    err = nl == std::string_view::npos ? std::string_view{} : err.substr(nl + 1);
    if (line.empty()) continue;
    if (!out.empty()) out += "; ";
    out += line;
    ++lines;
  }
  return text::shorten(out, kTarChars);
}

std::optional<Member> parse_listing_line(std::string_view line) {
  // "drwxr-xr-x 0/0   0 2026-12-18 03:39 "name"[ -> "target" | link to "target"]"
  if (line.size() < 11) return std::nullopt;
  Member m;
  m.type = line[0];
  m.setid = line[3] == 's' || line[3] == 'S' || line[6] == 's' || line[6] == 'S';
  size_t q = line.find('"', 10);
  if (q == std::string_view::npos) return std::nullopt;
  auto quoted = [&](size_t& at) -> std::optional<std::string> {
    std::string out;
    for (size_t i = at + 1; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        at = i + 1;
        return out;
      }
      if (c != '\\' || i + 1 == line.size()) {
        out += c;
        continue;
      }
      char e = line[++i];
      if (e >= '0' && e <= '7') {
        int v = 0;
        for (int k = 0; k < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++k, ++i)
          v = v * 8 + (line[i] - '0');
        --i;
        out += static_cast<char>(v);
        continue;
      }
      static constexpr std::string_view from = "abfnrtv", to = "\a\b\f\n\r\t\v";
      size_t k = from.find(e);
      out += k == std::string_view::npos ? e : to[k];
    }
    return std::nullopt;
  };
  auto name = quoted(q);
  if (!name) return std::nullopt;
  m.name = *name;
  std::string_view rest = line.substr(q);
  for (std::string_view arrow : {std::string_view(" -> "), std::string_view(" link to ")}) {
    if (!rest.starts_with(arrow)) continue;
    size_t t = q + arrow.size();
    if (t >= line.size() || line[t] != '"') return std::nullopt;
    auto target = quoted(t);
    if (!target) return std::nullopt;
    m.target = *target;
  }
  return m;
}

std::expected<void, std::string> check_member(const Member& m) {
  fs::path name = fs::path(m.name).lexically_normal();
  auto refuse = [&](std::string why) {
    return std::unexpected("the update archive holds " + text::shorten(m.name, 120) + ", " + why);
  };
  if (name.is_absolute() || name.empty() || *name.begin() == "..") return refuse("which lies outside its folder");
  for (const auto& part : fs::path(m.name))
    if (part == "..") return refuse("which lies outside its folder");
  switch (m.type) {
    case '-':
    case 'd':
      break;
    case 'l': {
      // A link stays inside the application folder, where it stands.
      fs::path target(m.target);
      fs::path top = *name.begin();
      fs::path resolved = (name.parent_path() / target).lexically_normal();
      if (target.empty() || target.is_absolute() || resolved.empty() || *resolved.begin() != top)
        return refuse("a link that leads outside the application folder");
      break;
    }
    case 'h': {
      fs::path target(m.target);
      for (const auto& part : target)
        if (part == "..") return refuse("a link that leads outside the application folder");
      if (target.empty() || target.is_absolute() || *target.lexically_normal().begin() != *name.begin())
        return refuse("a link that leads outside the application folder");
      break;
    }
    default:
      return refuse("which is neither a file, a folder nor a link");
  }
  if (m.setid) return refuse("which would run with its owner's or group's rights (setuid or setgid)");
  return {};
}

namespace {

// Runs tar to its end as a streamed child: it ends with the application, and
// with a time limit.
std::expected<streamed_child::Outcome, std::string> run_tar(std::vector<std::string> argv) {
  streamed_child::Spec spec;
  spec.command.argv = std::move(argv);
  spec.command.die_with_parent = true;
  // Its listing is read by us, in the one format we know.
  spec.command.env["LC_ALL"] = "C";
  spec.limit = 600s;
  auto r = streamed_child::run(std::move(spec));
  if (!r) return std::unexpected(r.error());
  if (r->timed_out) return std::unexpected(std::string("tar took longer than 10 minutes"));
  if (r->wait_error) return std::unexpected(*r->wait_error);
  return r;
}

std::string tar_failure(const streamed_child::Outcome& r) {
  std::string why = tar_first_lines(r.err);
  return "the update archive could not be unpacked (" + r.status.to_string() + ")" + (why.empty() ? "" : ": " + why);
}

// Before anything is written: every member is a file, a folder or a link that
// stays inside, and nothing runs with raised rights.
std::expected<void, std::string> check_listing(const fs::path& archive) {
  auto r = run_tar({tar_program(), "-tvzf", archive.string(), "--numeric-owner", "--quoting-style=c"});
  if (!r) return std::unexpected("cannot read the update archive: " + r.error());
  if (!r->status.success()) return std::unexpected(tar_failure(*r));
  std::string_view rest = r->out;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty()) continue;
    auto m = parse_listing_line(line);
    if (!m) return std::unexpected("cannot read the update archive's listing: " + text::shorten(line, 120));
    if (auto ok = check_member(*m); !ok) return ok;
  }
  return {};
}

// After unpacking, the same on what the file system holds, with every link
// followed as the system follows it.
std::expected<void, std::string> check_unpacked(const fs::path& fresh) {
  std::error_code ec;
  fs::path root = fs::canonical(fresh, ec);
  if (ec) return std::unexpected("cannot read the unpacked update: " + ec.message());
  fs::recursive_directory_iterator it(fresh, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return std::unexpected("cannot read the unpacked update: " + err_text());
    std::string rel = it->path().lexically_relative(fresh.parent_path()).string();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
      return std::unexpected("the update archive holds " + rel + ", which is neither a file, a folder nor a link");
    if (st.st_mode & (S_ISUID | S_ISGID))
      return std::unexpected("the update archive holds " + rel + ", which would run with raised rights");
    if (S_ISLNK(st.st_mode)) {
      fs::path to = fs::weakly_canonical(it->path(), ec);
      if (ec) return std::unexpected("cannot read the unpacked update: " + ec.message());
      auto inside = to.lexically_relative(root);
      if (inside.empty() || *inside.begin() == "..")
        return std::unexpected("the update archive holds " + rel +
                               ", a link that leads outside the application folder");
    }
  }
  if (ec) return std::unexpected("cannot read the unpacked update: " + ec.message());
  return {};
}

}  // namespace

std::expected<void, std::string> replace_folder(const fs::path& app_dir, const fs::path& exe_rel,
                                                const fs::path& archive, const fs::path& work) {
  if (auto ok = check_listing(archive); !ok) return ok;
  std::error_code ec;
  fs::path unpacked = work / "unpacked";
  if (!fs::create_directory(unpacked, ec) || ec) return std::unexpected("cannot unpack the update: " + ec.message());
  ::chmod(unpacked.c_str(), 0700);

  // Owners and modes from the archive are not taken over, also when running as
  // root; the listing has been checked, so tar writes only what it showed.
  auto r = run_tar(
      {tar_program(), "-xzf", archive.string(), "-C", unpacked.string(), "--no-same-owner", "--no-same-permissions"});
  if (!r) return std::unexpected("cannot unpack the update: " + r.error());
  if (!r->status.success()) return std::unexpected(tar_failure(*r));

  // One folder at the top, the application folder.
  fs::path fresh;
  int entries = 0;
  for (const auto& e : fs::directory_iterator(unpacked, ec)) {
    ++entries;
    fresh = e.path();
  }
  if (ec) return std::unexpected("cannot read the unpacked update: " + ec.message());
  if (entries != 1 || !fs::is_directory(fs::symlink_status(fresh)))
    return std::unexpected(std::string("the update archive does not hold one application folder"));
  if (auto ok = check_unpacked(fresh); !ok) return ok;
  auto exe = fs::symlink_status(fresh / exe_rel, ec);
  if (ec || !fs::is_regular_file(exe) || (exe.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return std::unexpected("the update archive's application folder has no executable " + exe_rel.string());

  sync_folder(fresh);
  if (auto ok = swap_dirs(app_dir, fresh, work / "previous"); !ok) return ok;
  sync_folder(app_dir.parent_path());
  return {};
}

}  // namespace bundle
