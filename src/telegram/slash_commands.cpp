/*
 * Answers the slash commands of a chat. run_command() splits the text into a command word and an
 * argument, reads or changes the chat's entry in the session map and returns the reply as text;
 * handle_command() supplies the real session list and sends that reply. No command runs the agent:
 * /switch, /model and /new only change the entry that the chat's next ordinary message will start
 * from. The map locks each operation by itself, since it can be used from several tasks.
 */
#include "telegram/slash_commands.h"

#include <charconv>

#include "backend/backend.h"
#include "base/text.h"

namespace telegram {

const std::string_view TELEGRAM_HELP =
    "ZudoZudevu bot \xE2\x80\x94 message me and I'll run it through the agent and reply with the full answer.\n"
    "\n"
    "Commands:\n"
    "/sessions \xE2\x80\x94 list recent conversations\n"
    "/switch <number> \xE2\x80\x94 continue one of them\n"
    "/model claude|chatgpt \xE2\x80\x94 switch engine (starts fresh)\n"
    "/new \xE2\x80\x94 start a fresh conversation\n"
    "/help \xE2\x80\x94 this message";

namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";  // —
// Limits only what is shown; resolve_session() accepts a position anywhere in the full list.
constexpr size_t kListed = 15;

const std::string kFresh = "\xF0\x9F\x86\x95 Started a fresh conversation.";  // 🆕
const std::string kNotFound = "Couldn't find that one. Send /sessions for the list, then /switch <number>.";
const std::string kUnknownModel = "Unknown model " + std::string(kDash) + " use /model claude or /model chatgpt.";
const std::string kUnknownCommand = "Unknown command " + std::string(kDash) + " /help for options.";
const std::string kCheck = "\xE2\x9C\x85 ";  // ✅

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset and length of the first Unicode white-space character, if any.
std::optional<std::pair<size_t, size_t>> first_space(std::string_view s) {
  // Leaves the meaning of white space to text::trim_start(): a character is a space if trimming
  // from it shortens the rest. For "/switch 3" the result is offset 7, length 1. Continuation
  // bytes are skipped so that a test starts only at a character boundary.
  for (size_t i = 0; i < s.size(); ++i) {
    if (continuation(s[i])) continue;
    std::string_view rest = s.substr(i);
    std::string_view after = text::trim_start(rest);
    if (after.size() == rest.size()) continue;
    // trim_start dropped at least this one character: measure it alone.
    size_t n = 1;
    while (i + n < s.size() && continuation(s[i + n])) ++n;
    return std::make_pair(i, n);
  }
  return std::nullopt;
}

// Lower case for command words and model names. Full Unicode lower-casing turns
// only one non-ASCII character into ASCII, the Kelvin sign (into "k"); every
// other non-ASCII letter stays non-ASCII and so matches no word either way.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i).starts_with("\xE2\x84\xAA")) {
      out += 'k';
      // The sign is three bytes long; the loop's own ++i skips the last one.
      i += 2;
      continue;
    }
    char c = s[i];
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::string preview_of(const sessions::SessionMeta& m) { return m.preview ? *m.preview : "(no preview)"; }

}  // namespace

// Returns a copy, so the caller can use the entry after the lock is released and sees no later
// change to it.
std::optional<ChatSession> SessionMap::get(int64_t chat_id) const {
  std::lock_guard lk(m_);
  auto it = map_.find(chat_id);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

// Replaces the whole entry: a session id left empty in the new value clears the one stored before.
void SessionMap::set(int64_t chat_id, ChatSession s) {
  std::lock_guard lk(m_);
  map_[chat_id] = std::move(s);
}

void SessionMap::erase(int64_t chat_id) {
  std::lock_guard lk(m_);
  map_.erase(chat_id);
}

// An id that no back-end has is shown as it is, so a reply can still name it.
std::string label(std::string_view backend_id) {
  auto b = backend::backend_by_id(backend_id);
  return std::string(b ? (*b)->label() : backend_id);
}

// Does not sort: the heading is true only if the caller passes the list newest first. The numbers
// start at 1, and resolve_session() undoes that with n - 1, so the two must change together.
std::string format_sessions(const std::vector<sessions::SessionMeta>& list, const std::optional<std::string>& current) {
  if (list.empty()) return "No conversations yet " + std::string(kDash) + " just message me to start one.";
  std::string out = "Recent conversations (newest first):";
  for (size_t i = 0; i < list.size() && i < kListed; ++i) {
    const auto& m = list[i];
    out += "\n\n" + std::to_string(i + 1) + ". [" + m.source + "] " + preview_of(m) + " (" +
           std::to_string(m.message_count) + " msgs)";
    if (current && *current == m.id) out += "  \xE2\x86\x90 current";  // ←
  }
  out += "\n\nSend /switch <number> to continue one of these.";
  return out;
}

// Takes a position or the beginning of an id. "2" and "+2" both give the second entry; in a list
// of 10, "12" gives nothing even if an id starts with "12".
std::optional<sessions::SessionMeta> resolve_session(const std::vector<sessions::SessionMeta>& list,
                                                     std::string_view arg) {
  // Every id starts with the empty string, so without this test a bare /switch would pick the
  // first session.
  if (arg.empty()) return std::nullopt;
  std::string_view digits = arg.starts_with('+') ? arg.substr(1) : arg;
  bool all_digits = !digits.empty();
  for (char c : digits)
    if (c < '0' || c > '9') all_digits = false;
  if (all_digits) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Zero and numbers too large for uint64_t are not positions and go on to the prefix search, as
    // an id may consist of digits.
    if (ec == std::errc() && end == digits.data() + digits.size() && n != 0) {
      // A position: no prefix search follows, whether or not it exists.
      if (n > list.size()) return std::nullopt;
      return list[n - 1];
    }
  }
  // Compares the argument as typed, with its case and any "+"; if several ids match, the first in
  // list order wins.
  for (const auto& m : list)
    if (m.id.starts_with(arg)) return m;
  return std::nullopt;
}

std::string run_command(std::string_view trimmed, int64_t chat_id, const std::string& default_backend, SessionMap& map,
                        const SessionLister& list_sessions) {
  std::string_view token = trimmed, rest;
  // Without white space the whole text is the command word and the argument stays empty.
  if (auto sp = first_space(trimmed)) {
    token = trimmed.substr(0, sp->first);
    rest = trimmed.substr(sp->first + sp->second);
  }
  while (!token.empty() && token.front() == '/') token.remove_prefix(1);
  // Only the command word is lowered here. The argument keeps its case because /switch compares it
  // with session ids; /model lowers its own.
  std::string word = lower(token);
  std::string_view arg = text::trim(rest);

  if (word == "help" || word == "start") return std::string(TELEGRAM_HELP);
  if (word == "new") {
    // Drops the back-end along with the session id, so a choice made with /model ends here too and
    // the next message goes through pick_backend().
    map.erase(chat_id);
    return kFresh;
  }
  if (word == "sessions") {
    auto list = list_sessions();
    auto entry = map.get(chat_id);
    // A chat without an entry, or with one that has no session yet, gets a list with no line
    // marked as current.
    return format_sessions(list, entry ? entry->session_id : std::nullopt);
  }
  if (word == "switch") {
    auto found = resolve_session(list_sessions(), arg);
    if (!found) return kNotFound;
    // The session's source serves as the back-end id, so the next message resumes the session with
    // the engine it belongs to.
    map.set(chat_id, ChatSession{found->source, found->id});
    return kCheck + "Switched to [" + found->source + "] " + preview_of(*found);
  }
  if (word == "model" || word == "backend") {
    std::string choice = lower(arg);
    if (choice.empty()) {
      auto entry = map.get(chat_id);
      return "Current model: " + label(entry ? entry->backend : default_backend) +
             ". Switch with /model claude or /model chatgpt.";
    }
    const backend::Backend* chosen = backend::backend_by_typed_name(choice);
    if (!chosen) return kUnknownModel;
    std::string id(chosen->id());
    // The session id is cleared even when the chosen engine is the one already in use, so /model
    // always starts a new conversation when it is given a known name.
    map.set(chat_id, ChatSession{id, std::nullopt});
    return kCheck + "Switched to " + label(id) + " " + std::string(kDash) + " new conversation.";
  }
  return kUnknownCommand;
}

void handle_command(const BotClient& client, std::string_view token, int64_t chat_id, std::string_view trimmed,
                    const std::string& default_backend, SessionMap& map) {
  // The lister is passed as a function so that the sessions are read only when /sessions or
  // /switch asks for them, and so that run_command() can work with any other list.
  std::string reply = run_command(trimmed, chat_id, default_backend, map, [] { return sessions::list_sessions(); });
  send_message(client, token, chat_id, reply);
}

}  // namespace telegram
