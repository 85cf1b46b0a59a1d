#include "chat/chat.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/lines.h"
#include "base/log.h"
#include "base/process.h"

namespace chat {

std::shared_ptr<ChatState::Entry> ChatState::add(const std::string& turn_id, int pid) {
  auto e = std::make_shared<Entry>();
  e->pid = pid;
  std::lock_guard lk(m_);
  turns_[turn_id] = e;
  return e;
}

bool ChatState::finish(const std::string& turn_id, const std::shared_ptr<Entry>& entry) {
  std::lock_guard lk(m_);
  auto it = turns_.find(turn_id);
  if (it != turns_.end() && it->second == entry) turns_.erase(it);
  return entry->stopped;
}

bool ChatState::stop(const std::string& turn_id) {
  std::lock_guard lk(m_);
  auto it = turns_.find(turn_id);
  if (it == turns_.end()) return false;
  // Signalled under the lock: the turn removes its entry under this lock before
  // it reaps the child, so the pid is still that child's here.
  it->second->stopped = true;
  ::kill(it->second->pid, SIGTERM);
  turns_.erase(it);
  return true;
}

size_t ChatState::size() const {
  std::lock_guard lk(m_);
  return turns_.size();
}

namespace {

void emit(app::App& app, const std::string& turn_id, ojson payload) {
  ojson o = ojson::object();
  o["turn_id"] = turn_id;
  o["payload"] = std::move(payload);
  try {
    app.emit("chat-event", o);
  } catch (...) {
    // A lost event does not stop the turn.
  }
}

void emit_event(app::App& app, const std::string& turn_id, const backend::AgentEvent& e) {
  ojson p = ojson::object();
  p["kind"] = "event";
  p["event"] = backend::to_json(e);
  emit(app, turn_id, std::move(p));
}

void emit_end(app::App& app, const std::string& turn_id) {
  ojson p = ojson::object();
  p["kind"] = "end";
  emit(app, turn_id, std::move(p));
}

void emit_error(app::App& app, const std::string& turn_id, const std::string& message) {
  ojson p = ojson::object();
  p["kind"] = "error";
  p["message"] = message;
  emit(app, turn_id, std::move(p));
}

// Reads fd to its end in 8192-byte reads and hands on each line without its line
// end (a last line without one counts). After a line that is not valid UTF-8 no
// more lines are handed on, but the pipe is still drained so that the child is
// never left blocked on a full pipe.
template <class F>
void read_lines(int fd, F on_line) {
  std::string pending;
  char chunk[8192];
  bool discarding = false;
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_valid_utf8(line)) {
      discarding = true;
      return;
    }
    on_line(line);
  };
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (discarding) continue;
    std::string_view data(chunk, static_cast<size_t>(n));
    while (!discarding) {
      size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(data);
        break;
      }
      if (pending.empty()) {
        deliver(data.substr(0, nl));
      } else {
        pending.append(data.substr(0, nl));
        deliver(pending);
        pending.clear();
      }
      data.remove_prefix(nl + 1);
    }
    if (discarding) std::string().swap(pending);
  }
  if (!discarding && !pending.empty()) deliver(pending);
  ::close(fd);
}

// Waits for the child to end without reaping it, so its pid stays its own until
// the registry entry is gone. Returns the system error text on failure.
std::optional<std::string> wait_exit_keep_pid(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return proc::os_error(errno);
  }
  return std::nullopt;
}

app::Result run_child(app::App& app, const backend::Backend& be, const TurnArgs& a, const std::string& prompt) {
  const std::string name(be.id());
  auto parser = be.parser();
  proc::Options opts = be.command(prompt, a.session_id, /*unattended=*/false);
  opts.in = proc::Stdio::Null;
  opts.out = proc::Stdio::Pipe;
  opts.err = proc::Stdio::Pipe;
  if (a.cwd) opts.cwd = *a.cwd;
  auto child = proc::spawn(opts);
  if (!child) return std::unexpected("failed to spawn " + name + ": " + child.error());

  auto& state = app.state<ChatState>();
  auto entry = state.add(a.turn_id, child->pid());
  int out_fd = child->take_stdout();
  int err_fd = child->take_stderr();

  std::atomic<bool> saw_turn_complete{false};
  std::thread out_reader([&] {
    read_lines(out_fd, [&](std::string_view line) {
      for (const auto& e : parser->push(line)) {
        if (backend::is<backend::ev::TurnComplete>(e)) saw_turn_complete = true;
        emit_event(app, a.turn_id, e);
      }
    });
  });
  std::thread err_reader([&] {
    read_lines(err_fd, [&](std::string_view line) {
      ojson p = ojson::object();
      p["kind"] = "stderr";
      p["line"] = std::string(line);
      emit(app, a.turn_id, std::move(p));
    });
  });

  auto wait_error = wait_exit_keep_pid(child->pid());
  bool stopped = state.finish(a.turn_id, entry);
  proc::ExitStatus status = child->wait();
  out_reader.join();
  err_reader.join();
  if (wait_error) return std::unexpected("failed to wait on " + name + ": " + *wait_error);

  // A stopped turn is not a failure, whatever status the child reports after
  // SIGTERM (Claude Code exits with 143 rather than dying by the signal).
  bool ok = status.success() || status.signal == SIGTERM || stopped ||
            (name == "codex" && status.exited() && status.code == 1 && saw_turn_complete);
  if (ok) {
    emit_end(app, a.turn_id);
    return ojson(nullptr);
  }
  std::string message = name + " exited with " + status.to_string();
  emit_error(app, a.turn_id, message);
  return std::unexpected(message);
}

}  // namespace

app::Result start_chat_turn(app::App& app, TurnArgs args) {
  auto be = backend::backend_by_id(args.backend.value_or("claude"));
  if (!be) return std::unexpected(be.error());
  return run_turn(app, **be, std::move(args));
}

app::Result run_turn(app::App& app, const backend::Backend& be, TurnArgs a) {
  std::string prompt = a.prompt;
  if (!a.attachments.empty()) {
    if (auto staged = stage_attachments(a.attachments)) prompt = augment_prompt(prompt, staged->files);
    else logx::line("chat", "failed to stage attachments: " + staged.error());
  }

  // Offer the turn to the back-end; whatever it sends is forwarded as it comes.
  auto ch = std::make_shared<Channel<backend::ChatBackendEvent>>();
  std::thread forwarder([&app, ch, turn_id = a.turn_id] {
    while (auto item = ch->recv()) emit_event(app, turn_id, item->event);
  });
  auto outcome = be.run_chat_turn({a.turn_id, prompt, a.session_id, a.cwd}, backend::ChatEventSender(ch));
  ch->close();  // the sender is gone by now; this only guards against one kept elsewhere
  forwarder.join();

  switch (outcome.kind) {
    case backend::TurnOutcome::Kind::Succeeded:
      emit_end(app, a.turn_id);
      return ojson(nullptr);
    case backend::TurnOutcome::Kind::Failed:
      emit_error(app, a.turn_id, outcome.error);
      return std::unexpected(outcome.error);
    case backend::TurnOutcome::Kind::NotHandled:
      break;
  }
  return run_child(app, be, a, prompt);
}

void stop_chat_turn(app::App& app, const std::string& turn_id) {
  if (backend::stop_persistent_chat_turn(turn_id)) return;
  app.state<ChatState>().stop(turn_id);
}

void register_commands(app::CommandTable& t) {
  t.add("start_chat_turn", {"turnId", "prompt", "sessionId?", "cwd?", "backend?", "attachments?"},
        [](app::App& app, const app::Args& a) -> app::Result {
    TurnArgs args;
    args.turn_id = a.str("turnId");
    args.prompt = a.str("prompt");
    args.session_id = a.opt_str("sessionId");
    args.cwd = a.opt_str("cwd");
    args.backend = a.opt_str("backend");
    if (auto v = a.opt_value("attachments")) {
      auto list = attachments_from_json(*v);
      if (!list) a.fail("attachments", list.error());
      args.attachments = std::move(*list);
    }
    return start_chat_turn(app, std::move(args));
  });
  t.add("stop_chat_turn", {"turnId"}, [](app::App& app, const app::Args& a) -> app::Result {
    stop_chat_turn(app, a.str("turnId"));
    return ojson(nullptr);
  });
  register_attachment_commands(t);
}

}  // namespace chat
