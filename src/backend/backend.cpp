/*
 * Holds the behaviour shared by the agent back-ends: the defaults of the interface, the fixed list
 * with its lookups, and the building of a turn's command line. A turn passes through turn_command,
 * which checks the text, asks the back-end for its arguments and moves an oversized prompt to
 * standard input. Status queries run one task per back-end and are gathered in list order.
 * Lookups, stop requests and status all walk the same static list, so its order decides which
 * back-end wins and which is the default.
 */
#include "backend/backend.h"

#include <array>

#include "backend/claude.h"
#include "backend/codex.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/dispatcher.h"

namespace backend {

// Closes the channel held so far before taking the other, so its receiver learns that no more
// events come. Without the self check, assigning a sender to itself would close its own channel.
ChatEventSender& ChatEventSender::operator=(ChatEventSender&& o) noexcept {
  if (this != &o) {
    close();
    ch_ = std::move(o.ch_);
  }
  return *this;
}

bool ChatEventSender::send(AgentEvent e) { return ch_ && ch_->send(ChatBackendEvent{std::move(e)}); }

void ChatEventSender::close() {
  if (ch_) {
    // The reset makes a second close, such as the destructor's after an explicit one, do nothing,
    // and makes a later send return false.
    ch_->close();
    ch_.reset();
  }
}

TurnOutcome Backend::run_chat_turn(ChatTurnRequest, ChatEventSender) const { return TurnOutcome::not_handled(); }

bool Backend::stop_chat_turn(const std::string&) const { return false; }

std::span<const std::string_view> Backend::typed_names() const { return {}; }

std::expected<void, std::string> Backend::install(core::App&) const {
  return std::unexpected("install_backend: unknown backend " + std::string(id()));
}
std::string Backend::removal_script() const { return {}; }

std::vector<std::string> Backend::login_command() const { return {}; }
std::vector<std::string> Backend::logout_command() const { return {}; }

std::vector<StoredSession> Backend::stored_sessions(const std::string&) const { return {}; }

std::expected<std::filesystem::path, std::string> Backend::session_file(const std::string& session_id,
                                                                        const std::optional<std::string>&) const {
  return std::unexpected(std::string(id()) + " session " + session_id + " not found");
}

bool Backend::transcript_record(std::string_view) const { return true; }

bool Backend::turn_succeeded(const proc::ExitStatus& status, bool) const { return status.success(); }

std::expected<void, std::string> check_turn_text(const std::string& prompt,
                                                 const std::optional<std::string>& session_id) {
  if (prompt.find('\0') != std::string::npos) return std::unexpected(std::string("the prompt contains a NUL byte"));
  if (session_id && session_id->find('\0') != std::string::npos)
    return std::unexpected(std::string("the session id contains a NUL byte"));
  // Ids come from the page and from files that agents and people edit: one that
  // starts with "-" would reach the agent's command line as an option.
  if (session_id && session_id->starts_with('-'))
    return std::unexpected("invalid session id: " + text::shorten(*session_id, 100));
  return {};
}

std::optional<std::string> take_long_prompt(proc::Options& command) {
  auto& argv = command.argv;
  // The size test comes first because size() - 2 is unsigned and would wrap for a shorter list. A
  // prompt of 131071 bytes stays in place; one of 131072 after "--" is taken, turning {"claude",
  // "-p", "--", prompt} into {"claude", "-p"}.
  if (argv.size() < 2 || argv[argv.size() - 2] != "--" || argv.back().size() <= kMaxPromptArgumentBytes)
    return std::nullopt;
  std::string prompt = std::move(argv.back());
  argv.resize(argv.size() - 2);
  return prompt;
}

std::expected<TurnCommand, std::string> turn_command(const Backend& be, const std::string& prompt,
                                                     const std::optional<std::string>& session_id, bool unattended) {
  // Checked before the command is built, since the back-end copies both texts into its arguments.
  // An absent session id passes.
  if (auto ok = check_turn_text(prompt, session_id); !ok) return std::unexpected(ok.error());
  TurnCommand t;
  t.options = be.command(prompt, session_id, unattended);
  // Works only while the back-end ends its arguments with "--" and the prompt; with another
  // ending, a long prompt would stay in argv.
  t.input = take_long_prompt(t.options);
  return t;
}

ojson BackendStatus::to_json() const {
  ojson o = ojson::object();
  o["id"] = id;
  o["label"] = label;
  o["version"] = version ? ojson(*version) : ojson(nullptr);
  o["authed"] = authed;
  return o;
}

std::span<const Backend* const> all_backends() {
  // Static storage keeps the returned span valid for every caller. The list must not be empty,
  // because default_backend takes its front.
  static const std::array<const Backend*, 2> list{&CLAUDE, &CODEX};
  return list;
}

std::expected<const Backend*, std::string> backend_by_id(std::string_view id) {
  for (const Backend* b : all_backends())
    if (b->id() == id) return b;
  return std::unexpected("unknown backend: " + std::string(id));
}

const Backend* backend_by_typed_name(std::string_view name) {
  for (const Backend* b : all_backends()) {
    if (b->id() == name) return b;
    for (std::string_view n : b->typed_names())
      if (n == name) return b;
  }
  return nullptr;
}

const Backend& default_backend() { return *all_backends().front(); }

std::vector<BackendStatus> list_backends() {
  // One task per back-end, all started before any is awaited, so a slow
  // program does not delay the other's check.
  using Slot = tasks::OneShot<std::optional<BackendStatus>>;
  std::vector<std::shared_ptr<Slot>> slots;
  for (const Backend* b : all_backends()) {
    // The vector and the task share ownership of the slot, so it lives until both have finished
    // with it.
    auto slot = slots.emplace_back(std::make_shared<Slot>());
    tasks::spawn([b, slot] {
      std::optional<BackendStatus> status;
      try {
        BackendStatus s;
        s.id = b->id();
        s.label = b->label();
        s.version = b->detect();
        s.authed = b->auth_ok();  // asked even when nothing was detected
        status = std::move(s);
      } catch (...) {
        // A check that broke drops its back-end from the list.
      }
      // Set after a caught exception too, with an empty status, so the wait below still gets its
      // answer.
      slot->set(std::move(status));
    });
  }
  std::vector<BackendStatus> out;
  // Waiting goes in list order, so the result keeps that order whichever check ends first.
  for (auto& slot : slots)
    if (auto status = slot->wait()) out.push_back(std::move(*status));
  return out;
}

bool stop_persistent_chat_turn(const std::string& turn_id) {
  for (const Backend* b : all_backends())
    if (b->stop_chat_turn(turn_id)) return true;
  return false;
}

std::expected<proc::Output, std::string> run_check(std::vector<std::string> argv) {
  proc::Options o;
  o.argv = std::move(argv);
  o.in = proc::Stdio::Null;
  o.out = proc::Stdio::Pipe;
  o.err = proc::Stdio::Pipe;
  return proc::run(std::move(o));
}

std::optional<std::string> detect_version(const std::string& program) {
  auto r = run_check({program, "--version"});
  // Two separate failures give nothing: the program could not be run, or it ran and exited with an
  // error.
  if (!r || !r->status.success()) return std::nullopt;
  return std::string(text::trim(text::utf8_lossy(r->out)));
}

void register_commands(core::CommandTable& t) {
  t.add("list_backends", {}, [](core::App&, const core::Args&) -> core::Result {
    ojson list = ojson::array();
    for (const auto& s : list_backends()) list.push_back(s.to_json());
    return list;
  });
}

}  // namespace backend
