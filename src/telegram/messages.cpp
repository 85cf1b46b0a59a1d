/*
 * Takes one accepted message from the polling loop to its answer in the chat. Text that begins
 * with a slash after trimming goes to the command handler and ends there; anything else becomes an
 * agent turn, run with the back-end and session stored for the chat. The session id that comes
 * back is stored before the reply goes out, so the chat's next message can resume it. The session
 * map is shared with the loop, while the message client is built anew for each job.
 */
#include "telegram/messages.h"

#include <filesystem>

#include "base/tasks.h"
#include "base/text.h"
#include "chat/agent.h"

namespace telegram {

namespace {

constexpr size_t kPiece = 4000;
constexpr std::string_view kWarning = "\xE2\x9A\xA0\xEF\xB8\x8F ";  // "⚠️ "

// True for the second and later bytes of a UTF-8 sequence, which have the form 10xxxxxx. Counting
// only the other bytes counts characters: kWarning is 7 bytes but 3 characters.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t chars(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if (!continuation(c)) ++n;
  return n;
}

// The typing indicator, repeated until the turn ends; stopping it also abandons
// a request in flight, so none lands after the reply.
class Typing {
 public:
  // The lambda owns copies of the client and the token, so it does not depend on the constructor's
  // arguments later. The stop token doubles as the request's cancel test, which is how stop()
  // reaches a request under way.
  Typing(const BotClient& client, std::string token, int64_t chat_id, const core::Context& ctx) {
    loop_.start(
        [client, token = std::move(token), chat_id,
         interval = ctx.telegram_typing_interval](std::stop_token stop) -> tasks::Loop::Pause {
          send_chat_action(client, token, chat_id, [stop] { return stop.stop_requested(); });
          return interval;
        },
        ctx.clock);
  }
  void stop() { loop_.stop(); }

 private:
  tasks::Loop loop_;
};

ojson received_event(int64_t chat_id, const std::string& text) {
  ojson o = ojson::object();
  o["chat_id"] = chat_id;
  o["text"] = text;
  o["type"] = "received";
  return o;
}

ojson replied_event(int64_t chat_id) {
  ojson o = ojson::object();
  o["chat_id"] = chat_id;
  o["type"] = "replied";
  return o;
}

}  // namespace

// A default that is not in the list is treated like one that is signed out: the first signed-in
// entry, in the order given, takes its place.
std::string pick_backend(const std::vector<backend::BackendStatus>& statuses, const std::string& default_backend) {
  for (const auto& s : statuses)
    if (s.id == default_backend && s.authed) return s.id;
  for (const auto& s : statuses)
    if (s.authed) return s.id;
  return std::string(backend::default_backend().id());
}

std::vector<std::string> chunk_for_telegram(std::string_view reply) {
  if (chars(reply) <= kPiece) return {std::string(reply)};
  std::vector<std::string> out;
  std::string current;
  size_t current_chars = 0;
  // Ends the piece being gathered. An empty one is not pushed, so closing twice does no harm;
  // clear() gives the moved-from string a known state again.
  auto close = [&] {
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
    current_chars = 0;
  };
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t nl = reply.find('\n', pos);
    std::string_view line = reply.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? reply.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    size_t l = chars(line);
    // The test is >= to leave room for the joining newline: 3000 characters plus a line of 999
    // make exactly 4000 with it, while 3000 plus 1000 would make 4001 and so start a new piece.
    if (current_chars + l >= kPiece) {
      close();
      if (l > kPiece) {
        // A line longer than a piece is cut at character boundaries.
        size_t start = 0, count = 0;
        for (size_t i = 0; i <= line.size(); ++i) {
          if (i < line.size() && continuation(line[i])) continue;
          // Here count is the number of characters from start up to i, so a line of 9000 gives
          // 4000, 4000 and 1000; the step at i == line.size() emits the rest.
          if (count == kPiece || i == line.size()) {
            out.emplace_back(line.substr(start, i - start));
            start = i;
            count = 0;
          }
          ++count;
        }
        continue;
      }
    }
    if (!current.empty()) {
      current += '\n';
      ++current_chars;
    }
    current += line;
    current_chars += l;
  }
  close();
  return out;
}

std::expected<void, std::string> handle_telegram_message(core::App& app, const MessageJob& job) {
  const core::Context& ctx = app.ctx();
  auto client = BotClient::build(ctx.telegram_api_base, ctx.telegram_message_limit);
  if (!client) return std::unexpected(client.error());

  std::string_view trimmed = text::trim(job.text);
  if (!trimmed.empty() && trimmed.front() == '/') {
    handle_command(*client, job.token, job.chat_id, trimmed, job.default_backend, *job.sessions);
    return {};
  }

  Typing typing(*client, job.token, job.chat_id, ctx);
  app.emit("telegram-event", received_event(job.chat_id, job.text));
  std::error_code ec;
  std::filesystem::create_directories(agent::agent_cwd(), ec);  // a failure shows when the agent starts

  std::string backend_id;
  std::optional<std::string> session_id;
  // An entry left by /model has a back-end but no session id, so the turn then starts a new
  // conversation on that back-end.
  if (auto entry = job.sessions->get(job.chat_id)) {
    backend_id = entry->backend;
    session_id = entry->session_id;
  } else {
    backend_id = pick_backend(backend::list_backends(), job.default_backend);
  }

  // The prompt is the text as received; the back-end's command line puts it
  // after the end of the options, so a text starting with "-" stays a prompt.
  auto run = agent::run_collect(backend_id, job.text, session_id);
  typing.stop();

  std::string reply;
  if (run) {
    reply = std::move(run->reply);
    // Without a returned id, or after a failed run, the chat's entry stays as it was.
    if (run->session_id) job.sessions->set(job.chat_id, ChatSession{backend_id, run->session_id});
  } else {
    reply = std::string(kWarning) + run.error();
  }
  for (const auto& piece : chunk_for_telegram(reply)) send_message(*client, job.token, job.chat_id, piece);
  app.emit("telegram-event", replied_event(job.chat_id));
  return {};
}

}  // namespace telegram
