/*
 * Runs an agent program unattended for one prompt and turns its output into a reply and a session
 * id. The run_collect that takes a prompt builds the command, has the other run_collect run it to
 * its end through streamed_child::run, then reads the captured standard output twice, for the
 * reply and for the session id. Failures travel as error texts, but an agent that ran and printed
 * no reply still gives a result, drawn from its standard error. The registered command creates and
 * reports the folder these agents work in.
 */
#include "chat/agent.h"

#include <system_error>

#include "backend/backend.h"
#include "backend/stderr_reason.h"
#include "base/streamed_child.h"
#include "base/text.h"
#include "core/storage.h"

namespace fs = std::filesystem;

namespace agent {

namespace {

constexpr std::string_view kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F ";  // "⚠️ "
constexpr std::string_view kFolder = ".zudozudevu";

std::string warning(std::string_view message) { return std::string(kWarning) + std::string(message); }

}  // namespace

fs::path agent_cwd() {
  auto home = storage::home_dir();
  // Without a home directory this is the bare folder name, relative to the current directory;
  // get_app_cwd below reports an error in that case.
  return (home ? *home : fs::path()) / kFolder;
}

std::expected<proc::Options, std::string> build_resumable(std::string_view backend_id, const std::string& prompt,
                                                          const std::optional<std::string>& session_id) {
  auto b = backend::backend_by_id(backend_id);
  if (!b) return std::unexpected(b.error());
  // The prompt and session id are checked before a command is built from them, so a refused text
  // never reaches a command line.
  if (auto ok = backend::check_turn_text(prompt, session_id); !ok) return std::unexpected(ok.error());
  proc::Options o = (*b)->command(prompt, session_id, true);
  o.cwd = agent_cwd().string();
  // The input and group settings count for a caller that starts the command by other means;
  // streamed_child::run sets up both itself and takes only cwd and die_with_parent from these
  // four.
  o.in = proc::Stdio::Null;
  o.new_group = true;
  o.die_with_parent = true;
  return o;
}

std::expected<std::string, std::string> extract_reply(std::string_view backend_id, std::string_view out) {
  auto b = backend::backend_by_id(backend_id);
  if (!b) return std::unexpected(b.error());
  auto parser = (*b)->parser();
  std::string reply;
  // Lines end at LF with a CR before it dropped; a final LF starts no extra line,
  // but blank lines inside go to the parser like any other.
  size_t pos = 0;
  // Splits without copying: "a\r\n\nb" reaches the parser as "a", "" and "b".
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    std::string_view line = out.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? out.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // One parser sees the lines in order, and a line may yield several events. A blank line
    // separates text blocks, but none precedes the first. An error met before any text is not
    // final: text that follows is added after the warning.
    for (auto& e : parser->push(line)) {
      if (backend::is<backend::ev::TextStart>(e)) {
        if (!reply.empty()) reply += "\n\n";
      } else if (auto* d = std::get_if<backend::ev::TextDelta>(&e)) {
        reply += d->text;
      } else if (auto* err = std::get_if<backend::ev::Error>(&e)) {
        // The agent's own failure is the answer only when it said nothing else.
        if (text::trim(reply).empty()) reply = warning(err->message);
      }
    }
  }
  return reply;
}

std::optional<std::string> extract_session_id(std::string_view backend_id, std::string_view out) {
  auto b = backend::backend_by_id(backend_id);
  // An unknown backend looks the same as output without a session id; only extract_reply reports
  // it as an error.
  if (!b) return std::nullopt;
  return (*b)->extract_session_id(out);
}

std::expected<proc::Output, std::string> run_collect(const proc::Options& command,
                                                     std::optional<std::chrono::milliseconds> limit) {
  // No on_line is set, so both streams are captured whole into the outcome.
  streamed_child::Spec spec;
  spec.command = command;
  // A prompt too long for one argument goes to standard input instead.
  spec.input = backend::take_long_prompt(spec.command);
  spec.limit = limit;
  auto run = streamed_child::run(std::move(spec));
  if (!run) return std::unexpected(run.error());
  // After a time-out the status no longer matters, so a failed wait is passed over and the caller
  // still learns of the time-out. A non-zero exit is no error here either: the status is handed
  // on.
  if (run->wait_error && !run->timed_out) return std::unexpected(*run->wait_error);
  return proc::Output{run->status, std::move(run->out), std::move(run->err), run->timed_out};
}

std::expected<UnattendedResult, std::string> run_collect(std::string_view backend_id, const std::string& prompt,
                                                         const std::optional<std::string>& session_id,
                                                         std::optional<std::chrono::milliseconds> limit) {
  auto cmd = build_resumable(backend_id, prompt, session_id);
  if (!cmd) return std::unexpected(cmd.error());
  auto out = run_collect(*cmd, limit);
  if (!out) return std::unexpected("failed to run " + std::string(backend_id) + ": " + out.error());
  // Checked before any parsing, so a partial answer is dropped instead of being passed off as the
  // reply.
  if (out->timed_out) return std::unexpected(std::string("timed out"));
  // Repaired once here, so that the reply and the session id are both read from valid UTF-8.
  std::string stdout_text = text::utf8_lossy(out->out);
  auto reply = extract_reply(backend_id, stdout_text);
  if (!reply) return std::unexpected(reply.error());
  UnattendedResult r;
  r.reply = std::move(*reply);
  if (text::trim(r.reply).empty()) {
    // Nothing printed as a reply: what the agent complained about is the next best
    // answer (a missing sign-in, a bad flag); a person always gets some answer.
    std::string reason = backend::stderr_reason(out->err);
    r.reply = reason.empty() ? std::string("(empty response)") : warning(reason);
  }
  r.session_id = extract_session_id(backend_id, stdout_text);
  return r;
}

void register_commands(core::CommandTable& t) {
  t.add("get_app_cwd", {}, [](core::App&, const core::Args&) -> core::Result {
    auto home = storage::home_dir();
    if (!home) return std::unexpected(home.error());
    fs::path dir = *home / kFolder;
    std::error_code ec;
    // A folder that already exists sets no error, so the command can be repeated.
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("failed to create app cwd: " + proc::os_error(ec.value()));
    // A path may hold any bytes, while JSON text must be UTF-8.
    return ojson(text::utf8_lossy(dir.string()));
  });
}

}  // namespace agent
