// Files dropped into a chat turn. The agents take text prompts only, so each
// attachment is written into a fresh folder under ~/.zudozudevu/.attachments and
// the prompt gets a note listing the written paths. The page finds that note
// again in stored transcripts and reads images back through
// read_chat_attachment, which serves only files inside those folders.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "core/dispatcher.h"

namespace chat {

// One dropped file as the page sends it.
struct Attachment {
  std::string name;        // as the user's system gave it; may hold folder parts
  std::string media_type;  // shown in the note
  std::string data_url;    // content, Base64 in a data URL
};

const record::Spec<Attachment>& record_spec(record::Tag<Attachment>);

// Reads the page's `attachments` value: a list of objects with string `name`,
// `mediaType` and `dataUrl` (other keys ignored). The error is the cause text of
// an argument error.
std::expected<std::vector<Attachment>, std::string> attachments_from_json(const json& v);

struct StagedAttachment {
  std::string path;  // absolute path of the written file (invalid UTF-8 replaced)
  std::string media_type;
};

struct Staged {
  std::vector<StagedAttachment> files;
  std::filesystem::path folder;
};

// Writes the attachments into a new folder named by a fresh UUID. An attachment
// whose data URL is not Base64 or does not decode is skipped without a trace
// (its index is used up); a write error ends staging, files already written stay.
std::expected<Staged, std::string> stage_attachments(const std::vector<Attachment>& attachments);

// The prompt followed by the attachment note; unchanged when nothing was staged.
std::string augment_prompt(const std::string& prompt, const std::vector<StagedAttachment>& staged);

// The file name an attachment is stored under, without its index: the last
// path segment with every character outside [A-Za-z0-9._-] replaced by "_".
std::string sanitized_name(std::string_view name);

// The content of a staged attachment as a "data:{type};base64,{...}" URL.
std::expected<std::string, std::string> read_chat_attachment(const std::string& path, const std::string& media_type);

// read_chat_attachment
void register_attachment_commands(core::CommandTable& t);

}  // namespace chat
