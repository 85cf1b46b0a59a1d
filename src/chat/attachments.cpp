/*
 * Writes the files sent along with a chat prompt to disk, and reads them back as data URLs.
 * attachments_from_json decodes the list, stage_attachments writes it into a new folder, and
 * augment_prompt then appends the resulting paths to the prompt. read_chat_attachment goes the
 * other way, from a path to the file's content. Both directions take their folder from
 * attachments_root, so they agree on where the files lie.
 */
#include "chat/attachments.h"

#include <cstdio>

#include "base/files.h"
#include "base/ids.h"
#include "base/process.h"
#include "base/record.h"
#include "base/text.h"
#include "core/storage.h"

namespace chat {

namespace fs = std::filesystem;

namespace {

// The page looks for this note in stored transcripts, so a changed wording would no longer match
// the notes already written there.
constexpr std::string_view kNoteHead = "\n\n[The user attached these files \u2014 read them from disk as needed:]\n";

// Names longer than this are shortened (keeping a short extension) so that the
// index prefix and the name always fit the file system's limit on one name.
constexpr size_t kMaxNameBytes = 200;

std::expected<fs::path, std::string> attachments_root() {
  auto home = storage::home_dir();
  if (!home) return std::unexpected(home.error());
  return *home / ".zudozudevu" / ".attachments";
}

// Pads to two digits: 1 gives "01-", 12 gives "12-" and 100 gives "100-". The number keeps two
// attachments of the same name apart within one folder.
std::string index_prefix(size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02zu-", i);
  return buf;
}

}  // namespace

const record::Spec<Attachment>& record_spec(record::Tag<Attachment>) {
  static const record::Spec<Attachment> spec{"Attachment",
                                             {
                                                 record::required("name", &Attachment::name),
                                                 record::required("mediaType", &Attachment::media_type),
                                                 record::required("dataUrl", &Attachment::data_url),
                                             }};
  return spec;
}

std::expected<std::vector<Attachment>, std::string> attachments_from_json(const json& v) {
  return record::read<std::vector<Attachment>>(v);
}

std::string sanitized_name(std::string_view name) {
  // Both separators count, whatever system the name came from: "C:\docs\a b.txt" is cut to "a
  // b.txt" and ends up as "a_b.txt". A name that ends in a separator leaves nothing and becomes
  // "attachment" below.
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    out += keep ? static_cast<char>(c) : '_';
    ++i;
    // One "_" per character: skip the continuation bytes of a multi-byte one.
    if (c >= 0xC0)
      while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
  }
  if (out.empty() || out == "." || out == "..") return "attachment";
  // By now the name is plain ASCII, so cutting at a byte cannot split a character. A 250-byte name
  // ending in ".jpeg" keeps its first 195 bytes plus those 5, 200 in all. An extension counts only
  // up to 16 bytes with its dot, and a dot at the very start does not begin one.
  if (out.size() > kMaxNameBytes) {
    size_t dot = out.rfind('.');
    std::string ext = dot != std::string::npos && dot > 0 && out.size() - dot <= 16 ? out.substr(dot) : "";
    out = out.substr(0, kMaxNameBytes - ext.size()) + ext;
  }
  return out;
}

std::expected<Staged, std::string> stage_attachments(const std::vector<Attachment>& attachments) {
  auto root = attachments_root();
  if (!root) return std::unexpected(root.error());
  Staged staged;
  staged.folder = *root / ids::uuid_v4();
  std::error_code ec;
  fs::create_directories(staged.folder, ec);
  if (ec) return std::unexpected(proc::os_error(ec.value()));

  for (size_t i = 0; i < attachments.size(); ++i) {
    const Attachment& a = attachments[i];
    size_t comma = a.data_url.find(',');
    if (comma == std::string::npos) continue;
    if (std::string_view(a.data_url).substr(0, comma).find("base64") == std::string_view::npos) continue;
    auto bytes = ids::base64_decode(std::string_view(a.data_url).substr(comma + 1));
    if (!bytes) continue;
    // The index is the position in the request, not among the written files: when the second of
    // three is skipped, the folder holds "01-" and "03-".
    fs::path file = staged.folder / (index_prefix(i + 1) + sanitized_name(a.name));
    if (auto w = files::write_file(file, *bytes); !w) return std::unexpected(w.error());
    staged.files.push_back({text::utf8_lossy(file.string()), a.media_type});
  }
  return staged;
}

std::string augment_prompt(const std::string& prompt, const std::vector<StagedAttachment>& staged) {
  if (staged.empty()) return prompt;
  std::string out = prompt;
  out += kNoteHead;
  for (const auto& s : staged) out += "- " + s.path + " (" + s.media_type + ")\n";
  return out;
}

std::expected<std::string, std::string> read_chat_attachment(const std::string& path, const std::string& media_type) {
  auto root_path = attachments_root();
  if (!root_path) return std::unexpected(root_path.error());
  std::error_code ec;
  // Both paths are resolved through symbolic links and ".." before they are compared, so a home
  // folder that is itself a link still matches. Resolving fails for a path that does not exist.
  fs::path root = fs::canonical(*root_path, ec);
  if (ec) return std::unexpected("attachments dir resolve failed: " + proc::os_error(ec.value()));
  fs::path file = fs::canonical(path, ec);
  if (ec) return std::unexpected("attachment not found: " + proc::os_error(ec.value()));

  // Only files inside one of the per-turn folders are served: the resolved path
  // must lie below the attachments folder by at least a folder and a file.
  auto f = file.begin();
  // Compares whole path components, so a sibling such as ".attachments2" does not pass as a
  // textual prefix would let it. Afterwards f stands at the first component below the root: for
  // "<root>/<folder>/01-a.png" two are left, which is the least accepted.
  for (auto r = root.begin(); r != root.end(); ++r, ++f)
    if (f == file.end() || *f != *r) return std::unexpected("attachment path escapes attachments dir");
  if (std::distance(f, file.end()) < 2) return std::unexpected("attachment path escapes attachments dir");

  auto bytes = files::read_file(file);
  if (!bytes) return std::unexpected("read failed: " + bytes.error());
  return "data:" + (media_type.empty() ? std::string("application/octet-stream") : media_type) + ";base64," +
         ids::base64(*bytes);
}

void register_attachment_commands(core::CommandTable& t) {
  t.add("read_chat_attachment", {"path", "mediaType?"}, [](core::App&, const core::Args& a) -> core::Result {
    std::string path = a.str("path");
    std::string media_type = a.opt_str("mediaType").value_or("");  // empty: application/octet-stream
    auto r = read_chat_attachment(path, media_type);
    if (!r) return std::unexpected(r.error());
    return ojson(*r);
  });
}

}  // namespace chat
