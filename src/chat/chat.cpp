#include "chat/chat.h"

#include <signal.h>

#include "backend/stderr_reason.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/streamed_child.h"
#include "base/tasks.h"
#include "base/text.h"

namespace chat {

std::shared_ptr<streamed_child::Stop> ChatState::add(const std::string& turn_id) {
  std::lock_guard lk(m_);
  auto [it, fresh] = turns_.try_emplace(turn_id);
  if (!fresh) return nullptr;
  it->second = std::make_shared<streamed_child::Stop>();
  return it->second;
}

void ChatState::finish(const std::string& turn_id, const std::shared_ptr<streamed_child::Stop>& entry) {
  std::lock_guard lk(m_);
  auto it = turns_.find(turn_id);
  if (it != turns_.end() && it->second == entry) turns_.erase(it);
}

bool ChatState::stop(const std::string& turn_id) {
  std::shared_ptr<streamed_child::Stop> entry;
  {
    std::lock_guard lk(m_);
    auto it = turns_.find(turn_id);
    if (it == turns_.end()) return false;
    entry = it->second;
  }
  entry->request();
  return true;
}

size_t ChatState::size() const {
  std::lock_guard lk(m_);
  return turns_.size();
}

namespace {

void emit(core::App& app, const std::string& turn_id, ojson payload) {
  ojson o = ojson::object();
  o["turn_id"] = turn_id;
  o["payload"] = std::move(payload);
  try {
    app.emit("chat-event", o);
  } catch (...) {
    // A lost event does not stop the turn.
  }
}

void emit_event(core::App& app, const std::string& turn_id, const backend::AgentEvent& e) {
  ojson p = ojson::object();
  p["kind"] = "event";
  p["event"] = backend::to_json(e);
  emit(app, turn_id, std::move(p));
}

void emit_end(core::App& app, const std::string& turn_id) {
  ojson p = ojson::object();
  p["kind"] = "end";
  emit(app, turn_id, std::move(p));
}

// The agent is retrying a request (news for the running turn, not an event of it).
void emit_retry(core::App& app, const std::string& turn_id, const backend::RetryNotice& n) {
  ojson p = ojson::object();
  p["kind"] = "status";
  p["retry"] = backend::to_json(n);
  emit(app, turn_id, std::move(p));
}

// A refused sign-in, in words the page reads as one (see its sign-in patterns).
std::string sign_in_refused(const backend::Backend& be, const backend::RetryNotice& n) {
  std::string why = n.error_status == 401 ? "401 Unauthorized" : n.error_status ? std::to_string(*n.error_status) : "";
  if (!n.error.empty()) why += why.empty() ? n.error : " (" + n.error + ")";
  return std::string(be.label()) + " could not sign in" + (why.empty() ? "" : ": " + why);
}

void emit_error(core::App& app, const std::string& turn_id, const std::string& message) {
  ojson p = ojson::object();
  p["kind"] = "error";
  p["message"] = message;
  emit(app, turn_id, std::move(p));
}

core::Result run_child(core::App& app, const backend::Backend& be, const TurnArgs& a,
                       const backend::TurnCommand& command, const std::shared_ptr<streamed_child::Stop>& stop) {
  const std::string name(be.id());
  auto parser = be.parser();
  streamed_child::Spec spec;
  spec.command = command.options;
  if (a.cwd) spec.command.cwd = *a.cwd;
  spec.command.die_with_parent = true;  // a turn never outlives the application
  spec.input = command.input;
  spec.stop = stop;

  bool saw_turn_complete = false;
  std::optional<std::string> agent_error;    // the agent's own last word on a failure
  std::optional<std::string> sign_in_error;  // set when a refused sign-in ended the turn
  backend::StderrReason stderr_reason;
  spec.on_line = [&](streamed_child::Stream stream, std::string_view line) {
    if (stream == streamed_child::Stream::Err) {
      stderr_reason.add(line);
      ojson p = ojson::object();
      p["kind"] = "stderr";
      p["line"] = std::string(line);
      emit(app, a.turn_id, std::move(p));
      return;
    }
    for (const auto& e : parser->push(line)) {
      if (backend::is<backend::ev::TurnComplete>(e)) saw_turn_complete = true;
      if (auto* err = std::get_if<backend::ev::Error>(&e)) agent_error = err->message;
      emit_event(app, a.turn_id, e);
    }
    if (auto notice = parser->take_retry_notice()) {
      emit_retry(app, a.turn_id, *notice);
      // Retrying a refused sign-in only makes the user wait (Claude Code tries
      // ten times over about three minutes): end the turn now, as a stop does.
      if (notice->auth_failure() && !sign_in_error) {
        sign_in_error = sign_in_refused(be, *notice);
        stop->request();
      }
    }
  };
  auto outcome = streamed_child::run(std::move(spec));
  if (!outcome) return std::unexpected("failed to spawn " + name + ": " + outcome.error());
  if (outcome->wait_error) return std::unexpected("failed to wait on " + name + ": " + *outcome->wait_error);

  if (sign_in_error) {
    emit_error(app, a.turn_id, *sign_in_error);
    return std::unexpected(*sign_in_error);
  }
  // A stopped turn is not a failure, whatever status the child reports after
  // SIGTERM (Claude Code exits with 143 rather than dying by the signal).
  const auto& status = outcome->status;
  if (outcome->stopped || status.signal == SIGTERM || be.turn_succeeded(status, saw_turn_complete)) {
    emit_end(app, a.turn_id);
    return ojson(nullptr);
  }
  std::string message = name + " exited with " + status.to_string();
  // The agent's reason says more than its exit status; it comes first: its own
  // error event, else what it last wrote on standard error.
  std::string reason = agent_error && !text::is_blank(*agent_error) ? *agent_error : stderr_reason.text();
  if (!reason.empty()) message = reason + " (" + message + ")";
  emit_error(app, a.turn_id, message);
  return std::unexpected(message);
}

}  // namespace

core::Result start_chat_turn(core::App& app, TurnArgs args) {
  auto be = backend::backend_by_id(args.backend.value_or(std::string(backend::all_backends().front()->id())));
  if (!be) return std::unexpected(be.error());
  return run_turn(app, **be, std::move(args));
}

core::Result run_turn(core::App& app, const backend::Backend& be, TurnArgs a) {
  if (a.cwd && a.cwd->find('\0') != std::string::npos)
    return std::unexpected(std::string("the working directory contains a NUL byte"));
  // Checked before anything is staged or registered.
  if (auto checked = backend::turn_command(be, a.prompt, a.session_id, false); !checked)
    return std::unexpected(checked.error());
  auto& state = app.state<ChatState>();
  auto stop = state.add(a.turn_id);
  if (!stop) return std::unexpected("turn " + a.turn_id + " is already running");
  struct Registered {
    ChatState& state;
    const std::string& id;
    std::shared_ptr<streamed_child::Stop> stop;
    ~Registered() { state.finish(id, stop); }
  } registered{state, a.turn_id, stop};

  std::string prompt = a.prompt;
  if (!a.attachments.empty()) {
    if (auto staged = stage_attachments(a.attachments)) prompt = augment_prompt(prompt, staged->files);
    else logging::line("chat", "failed to stage attachments: " + staged.error());
  }

  // Offer the turn to the back-end; whatever it sends is forwarded as it comes.
  auto ch = std::make_shared<tasks::Channel<backend::ChatBackendEvent>>();
  auto forwarded = std::make_shared<tasks::OneShot<bool>>();
  tasks::spawn([&app, ch, forwarded, turn_id = a.turn_id] {
    while (auto item = ch->recv()) emit_event(app, turn_id, item->event);
    forwarded->set(true);
  });
  auto outcome = be.run_chat_turn({a.turn_id, prompt, a.session_id, a.cwd}, backend::ChatEventSender(ch));
  ch->close();        // the sender is gone by now; this only guards against one kept elsewhere
  forwarded->wait();  // every event is out before the turn's end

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
  auto command = backend::turn_command(be, prompt, a.session_id, false);
  if (!command) return std::unexpected(command.error());
  return run_child(app, be, a, *command, stop);
}

void stop_chat_turn(core::App& app, const std::string& turn_id) {
  if (backend::stop_persistent_chat_turn(turn_id)) return;
  app.state<ChatState>().stop(turn_id);
}

void register_commands(core::CommandTable& t) {
  t.add("start_chat_turn", {"turnId", "prompt", "sessionId?", "cwd?", "backend?", "attachments?"},
        [](core::App& app, const core::Args& a) -> core::Result {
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
  t.add("stop_chat_turn", {"turnId"}, [](core::App& app, const core::Args& a) -> core::Result {
    stop_chat_turn(app, a.str("turnId"));
    return ojson(nullptr);
  });
  register_attachment_commands(t);
}

}  // namespace chat
