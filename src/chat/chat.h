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

#include "backend/backend.h"
#include "base/streamed_child.h"
#include "chat/attachments.h"
#include "core/dispatcher.h"

namespace chat {

// The running turns: turn id -> the stop request of its child. An entry exists
// from the start of a turn until its last event; a turn id that is still running
// cannot be started again. Stopping a registered turn ends its child's whole
// process group (a turn that runs in-process is stopped by its back-end).
class ChatState {
 public:
  // Registers a turn; null when a turn of that id is still running.
  std::shared_ptr<streamed_child::Stop> add(const std::string& turn_id);
  // Removes the turn's entry if it is still this one.
  void finish(const std::string& turn_id, const std::shared_ptr<streamed_child::Stop>& entry);
  // Asks the turn's child to stop. False when no turn of that id runs.
  bool stop(const std::string& turn_id);
  size_t size() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<streamed_child::Stop>> turns_;
};

struct TurnArgs {
  std::string turn_id;
  std::string prompt;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> backend;  // a back-end id; absent: the first of the fixed list (Claude)
  std::vector<Attachment> attachments;
};

// Resolves the back-end and runs the turn; null once it ended well, else the
// error text. A prompt, session id or folder holding a NUL byte, and a turn id
// that is still running, are refused before anything starts.
core::Result start_chat_turn(core::App& app, TurnArgs args);
// Runs a turn on a resolved back-end (staging, in-process offer, child process).
core::Result run_turn(core::App& app, const backend::Backend& be, TurnArgs args);
// Asks the back-ends to interrupt an in-process turn, else stops the turn's child
// and everything it started. Does nothing for an unknown or finished turn.
void stop_chat_turn(core::App& app, const std::string& turn_id);

// start_chat_turn, stop_chat_turn, read_chat_attachment
void register_commands(core::CommandTable& t);

}  // namespace chat
