// Slash commands sent to the bot (/help, /sessions, /switch, /model, /new) and
// the per-chat session map they share with agent turns. Every command answers
// with exactly one message; none runs an agent.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/sessions.h"
#include "telegram/bot_api.h"

namespace telegram {

// A chat's back-end and the agent session it continues (none: the next turn
// starts a new one).
struct ChatSession {
  std::string backend;
  std::optional<std::string> session_id;
  bool operator==(const ChatSession&) const = default;
};

// Chat id to ChatSession, in memory only. Each call holds the lock for one
// lookup or change.
class SessionMap {
 public:
  std::optional<ChatSession> get(int64_t chat_id) const;
  void set(int64_t chat_id, ChatSession s);
  void erase(int64_t chat_id);

 private:
  mutable std::mutex m_;
  std::map<int64_t, ChatSession> map_;
};

extern const std::string_view TELEGRAM_HELP;

// The back-end's label ("Claude", "ChatGPT"), any other id unchanged.
std::string label(std::string_view backend_id);
// The reply to /sessions: the first 15 sessions, the current one marked.
std::string format_sessions(const std::vector<sessions::SessionMeta>& list,
                            const std::optional<std::string>& current_session_id);
// A position from 1 (digits, optionally after one "+", not 0), else the first
// session whose id begins with the argument.
std::optional<sessions::SessionMeta> resolve_session(const std::vector<sessions::SessionMeta>& list,
                                                     std::string_view arg);

using SessionLister = std::function<std::vector<sessions::SessionMeta>()>;

// Carries out a command (the trimmed message text, beginning with "/") on the
// chat's entry and returns the one reply. The session list is read only by the
// commands that need it.
std::string run_command(std::string_view trimmed_text, int64_t chat_id, const std::string& default_backend,
                        SessionMap& sessions, const SessionLister& list_sessions);

// run_command with the stored sessions, its reply sent to the chat.
void handle_command(const BotClient& client, std::string_view token, int64_t chat_id, std::string_view trimmed_text,
                    const std::string& default_backend, SessionMap& sessions);

}  // namespace telegram
