// One interactive chat turn, from the page's start_chat_turn to its last
// chat-event. A turn runs in-process when its back-end takes it, otherwise as a
// child process running the back-end's command line, whose output lines are
// parsed into agent events as they arrive. Every event goes to the page as
// `chat-event` {turn_id, payload}; the turn ends with exactly one `end` or
// `error`, and only then does the command answer.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "backend/backend.h"
#include "chat/attachments.h"

namespace chat {

// The turns that run as child processes: turn id -> child. An entry exists from
// just after the child started until it has exited (it is removed before the
// child is reaped, so its pid can never belong to another process while it is
// registered), or until a stop takes it out.
class ChatState {
 public:
  struct Entry {
    int pid = 0;
    bool stopped = false;  // guarded by the state's lock
  };

  // Registers a child under the turn id, replacing any entry of that id.
  std::shared_ptr<Entry> add(const std::string& turn_id, int pid);
  // Removes the turn's entry if it is still this one; reports whether a stop
  // had taken the child over.
  bool finish(const std::string& turn_id, const std::shared_ptr<Entry>& entry);
  // Takes the turn's entry out and sends its child SIGTERM (that process only,
  // not its group). False when no child is registered under the id.
  bool stop(const std::string& turn_id);
  size_t size() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<Entry>> turns_;
};

struct TurnArgs {
  std::string turn_id;
  std::string prompt;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> backend;  // absent: "claude"
  std::vector<Attachment> attachments;
};

// Resolves the back-end and runs the turn; null once it ended well, else the
// error text.
app::Result start_chat_turn(app::App& app, TurnArgs args);
// Runs a turn on a resolved back-end (staging, in-process offer, child process).
app::Result run_turn(app::App& app, const backend::Backend& be, TurnArgs args);
// Asks the back-ends to interrupt an in-process turn, else sends the turn's child
// SIGTERM. Does nothing for an unknown or finished turn.
void stop_chat_turn(app::App& app, const std::string& turn_id);

// start_chat_turn, stop_chat_turn, read_chat_attachment
void register_commands(app::CommandTable& t);

}  // namespace chat
