// The agent back-ends: one interface over the agent programs (Claude Code and the
// Codex CLI), the fixed list of them, and their installed-and-signed-in status.
// Everything else in the application stays independent of which program runs by
// using only what is declared here.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/events.h"
#include "base/json.h"
#include "base/process.h"
#include "base/tasks.h"

namespace core {
class App;
class CommandTable;
}  // namespace core

namespace backend {

// What a back-end's in-process turn receives; never serialised.
struct ChatTurnRequest {
  std::string turn_id;                    // the page's turn id
  std::string prompt;                     // as it goes to the agent, attachment note included
  std::optional<std::string> session_id;  // agent session to resume
  std::optional<std::string> cwd;         // working directory; absent: the back-end's default
};

// The item of the channel from an in-process turn to the chat turn.
struct ChatBackendEvent {
  AgentEvent event;
};

// The sending end of an in-process turn's event channel. Dropping it closes the
// channel, which tells the receiver that no more events come.
class ChatEventSender {
 public:
  explicit ChatEventSender(std::shared_ptr<tasks::Channel<ChatBackendEvent>> ch) : ch_(std::move(ch)) {}
  ChatEventSender(ChatEventSender&& o) noexcept : ch_(std::move(o.ch_)) {}
  ChatEventSender& operator=(ChatEventSender&& o) noexcept;
  ChatEventSender(const ChatEventSender&) = delete;
  ChatEventSender& operator=(const ChatEventSender&) = delete;
  ~ChatEventSender() { close(); }

  // False when the receiver is gone or the channel was closed; the event is dropped.
  bool send(AgentEvent e);
  void close();

 private:
  std::shared_ptr<tasks::Channel<ChatBackendEvent>> ch_;
};

// The outcome of offering a turn to a back-end to run in-process.
struct TurnOutcome {
  enum class Kind { NotHandled, Succeeded, Failed };
  Kind kind = Kind::NotHandled;
  std::string error;  // for Failed

  static TurnOutcome not_handled() { return {}; }
  static TurnOutcome succeeded() { return {Kind::Succeeded, {}}; }
  static TurnOutcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }
};

// One session that an agent program stored, as the session list shows it.
struct StoredSession {
  std::string id;
  uint64_t mtime_ms = 0;
  std::optional<std::string> preview;
  uint64_t message_count = 0;
};

// One agent program. Implementations hold no data; each is a single immutable
// object usable from any thread. Operations that run the program block the
// calling task until it ends.
class Backend {
 public:
  virtual ~Backend() = default;

  virtual std::string_view id() const = 0;     // "claude" / "codex"
  virtual std::string_view label() const = 0;  // shown to people
  // The lower-case names a person may type to choose this back-end (Telegram's
  // /model), besides its id. Default: none.
  virtual std::span<const std::string_view> typed_names() const;

  // The command line of one turn: only argv is filled; the caller sets the
  // working directory and the standard streams. `unattended` is true for
  // automation and Telegram runs, false for interactive chat turns. The line
  // ends with "--" and the prompt, so a prompt that starts with "-" is never
  // read as an option; without those two the program reads the prompt from its
  // standard input (see turn_command).
  virtual proc::Options command(const std::string& prompt, const std::optional<std::string>& session_id,
                                bool unattended) const = 0;
  // A new, empty parser for this program's output, owned by the caller.
  virtual std::unique_ptr<EventParser> parser() const = 0;
  // The session id in a finished run's complete standard output.
  virtual std::optional<std::string> extract_session_id(std::string_view stdout_text) const = 0;
  // The installed version text; nothing when missing or failing. Never fails.
  virtual std::optional<std::string> detect() const = 0;
  // Whether the program is signed in. Never fails.
  virtual bool auth_ok() const = 0;

  // Whether a turn's child ended well, from its exit status and whether its
  // output reported the turn complete. Default: exit code 0.
  virtual bool turn_succeeded(const proc::ExitStatus& status, bool saw_turn_complete) const;

  // Installs the pinned version for the current user, reporting progress as
  // install-events (Claude Code by its vendor's script, the Codex CLI from its
  // release archive); and the `bash -c` script that removes it. Defaults: the
  // errors of a program that cannot be installed, and no script.
  virtual std::expected<void, std::string> install(core::App& app) const;
  virtual std::string removal_script() const;

  // Its sign-in and sign-out command lines. Default: none.
  virtual std::vector<std::string> login_command() const;
  virtual std::vector<std::string> logout_command() const;

  // The program's own stored sessions. Those of conversations run in `cwd`,
  // summarised (default: none); the file of one, where `cwd` is where it ran
  // when known (default: not found); and whether a stored record whose top-level
  // "type" is `type` belongs to the transcript (default: every record).
  virtual std::vector<StoredSession> stored_sessions(const std::string& cwd) const;
  virtual std::expected<std::filesystem::path, std::string> session_file(const std::string& session_id,
                                                                         const std::optional<std::string>& cwd) const;
  virtual bool transcript_record(std::string_view type) const;

  // Offers an interactive turn to be run in-process. A back-end that declines
  // must do so before sending any event. Every event of a handled turn has been
  // sent through `sender` when this returns; the sender is dropped then, which
  // closes the channel. Default: not handled.
  virtual TurnOutcome run_chat_turn(ChatTurnRequest request, ChatEventSender sender) const;
  // Asks the back-end to interrupt an in-process turn; true when it knew the turn
  // and has taken over stopping it. Default: false.
  virtual bool stop_chat_turn(const std::string& turn_id) const;
};

// The longest prompt passed as an argument; the system refuses a single
// argument of 131,072 bytes or more.
inline constexpr size_t kMaxPromptArgumentBytes = 131071;

// Refuses a prompt or session id holding a NUL byte ("the prompt contains a NUL
// byte", "the session id contains a NUL byte"): the program would only ever see
// the text before it.
std::expected<void, std::string> check_turn_text(const std::string& prompt,
                                                 const std::optional<std::string>& session_id);
// Takes a prompt too long for one argument off the end of a turn's command line
// (the "--" before it goes too) and returns it, to be written to the program's
// standard input; nothing for a prompt that fits.
std::optional<std::string> take_long_prompt(proc::Options& command);

// A turn's command line and what it reads on standard input.
struct TurnCommand {
  proc::Options options;
  std::optional<std::string> input;  // the prompt, when it does not fit in one argument
};
// check_turn_text, the back-end's command, then take_long_prompt.
std::expected<TurnCommand, std::string> turn_command(const Backend& be, const std::string& prompt,
                                                     const std::optional<std::string>& session_id, bool unattended);

// One agent program's status for the page and the Telegram bridge.
struct BackendStatus {
  std::string id;
  std::string label;
  std::optional<std::string> version;
  bool authed = false;
  ojson to_json() const;  // keys id, label, version (null when absent), authed
};

// The fixed list, Claude first, then Codex. Every walk over all back-ends
// follows this order.
std::span<const Backend* const> all_backends();
// Exact, case-sensitive lookup; "unknown backend: {id}" otherwise.
std::expected<const Backend*, std::string> backend_by_id(std::string_view id);
// The back-end that a typed name (lower case: an id or one of its typed names)
// chooses; nullptr for none.
const Backend* backend_by_typed_name(std::string_view name);
// The first of the fixed list: the back-end of a configuration that names none.
const Backend& default_backend();
// Both back-ends' status, queried at the same time, in list order. A query that
// ends abnormally drops its back-end from the list. Never fails.
std::vector<BackendStatus> list_backends();
// Asks each back-end in list order to stop an in-process turn; true at the first
// that takes it over.
bool stop_persistent_chat_turn(const std::string& turn_id);

// Runs a program to completion with empty standard input and both outputs
// captured (the way every version and sign-in check runs its program).
std::expected<proc::Output, std::string> run_check(std::vector<std::string> argv);
// The version text of `<program> --version`: standard output, decoded and
// trimmed, when it exits with 0; nothing otherwise.
std::optional<std::string> detect_version(const std::string& program);

// list_backends
void register_commands(core::CommandTable& t);

}  // namespace backend
