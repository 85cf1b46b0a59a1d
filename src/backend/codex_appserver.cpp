#include "backend/codex_appserver.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "backend/codex_parser.h"
#include "base/json_util.h"
#include "base/lines.h"
#include "base/logging.h"
#include "base/text.h"
#include "core/storage.h"

namespace backend {

namespace {

constexpr std::string_view kTag = "codex-app-server";

std::unexpected<appserver::AppServerError> fail(appserver::AppServerError::Kind kind, std::string message) {
  return std::unexpected(appserver::AppServerError{kind, std::move(message)});
}

// The first of the pointers (or plain member names) that holds a string.
std::optional<std::string> first_string(const json& v, std::initializer_list<std::string_view> places) {
  for (auto place : places) {
    const json* m = place.starts_with('/') ? json_util::at_pointer(v, place) : json_util::member(v, place);
    if (m && m->is_string()) return m->get<std::string>();
  }
  return std::nullopt;
}

// Notifications are read in their `params`, or whole when they have none.
const json& params_of(const json& message) {
  const json* p = json_util::member(message, "params");
  return p ? *p : message;
}

}  // namespace

namespace appserver {

std::optional<std::string> extract_thread_id_from_notification(const json& message) {
  return first_string(params_of(message), {"threadId", "thread_id", "/thread/id", "/turn/threadId", "/item/threadId"});
}

Result<std::shared_ptr<Connection>> Connection::start(proc::Child child) {
  using K = AppServerError::Kind;
  if (child.stdin_fd() < 0) return fail(K::Transport, "codex app-server stdin unavailable");
  if (child.stdout_fd() < 0) return fail(K::Transport, "codex app-server stdout unavailable");
  if (child.stderr_fd() < 0) return fail(K::Transport, "codex app-server stderr unavailable");
  std::shared_ptr<Connection> c(new Connection());
  c->pid_ = child.pid();
  c->stdin_fd_ = child.take_stdin();
  int out = child.take_stdout();
  int err = child.take_stderr();
  c->family_ = std::make_unique<process_tree::Family>(child.pid());
  c->child_ = std::make_unique<proc::Child>(std::move(child));
  tasks::spawn([c] { c->wait_child(); });
  tasks::spawn([c, out] { c->read_stdout(out); });
  tasks::spawn([c, err] { c->read_stderr(err); });
  return c;
}

Connection::~Connection() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

Result<void> Connection::write_message(const json& message) {
  std::string line;
  try {
    line = message.dump();
  } catch (const json::exception& e) {
    return fail(AppServerError::Kind::Protocol, std::string("encode request failed: ") + e.what());
  }
  line += '\n';
  std::lock_guard lk(stdin_m_);
  if (stdin_fd_ < 0) return fail(AppServerError::Kind::Transport, "codex app-server stdin unavailable");
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(stdin_fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that accepts nothing counts as a failure too.
      int e = n < 0 ? errno : EPIPE;
      return fail(AppServerError::Kind::Transport, "write to codex app-server failed: " + proc::os_error(e));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<json> Connection::request(std::string_view method, json params, std::chrono::milliseconds limit) {
  using K = AppServerError::Kind;
  if (!alive_) return fail(K::Transport, "codex app-server is not running");
  uint64_t id = next_id_.fetch_add(1);
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lk(pending_m_);
    // Checked again under the lock that close() takes after marking the
    // connection dead: a slot is either in the map that close() fails, or never
    // stored. Otherwise a close in between would leave it waiting for nothing.
    if (!alive_) return fail(K::Transport, "codex app-server is not running");
    pending_[id] = slot;
  }
  json message = json::object();
  message["id"] = id;
  message["method"] = method;
  message["params"] = std::move(params);
  if (auto w = write_message(message); !w) {
    std::lock_guard lk(pending_m_);
    pending_.erase(id);
    return std::unexpected(w.error());
  }
  std::optional<Reply> reply;
  if (limit >= std::chrono::hours(24 * 365 * 100)) reply = slot->wait();
  else reply = slot->wait_for(limit);
  if (!reply) {
    std::lock_guard lk(pending_m_);
    pending_.erase(id);
    return fail(K::Protocol, "codex app-server request timed out: " + std::string(method));
  }
  if (!reply->ok) return fail(K::Protocol, std::move(reply->error));
  return std::move(reply->value);
}

Result<void> Connection::notify(std::string_view method, json params) {
  json message = json::object();
  message["method"] = method;
  message["params"] = std::move(params);
  return write_message(message);
}

void Connection::register_route(const std::string& thread_id, std::shared_ptr<RouteQueue> queue) {
  std::shared_ptr<RouteQueue> old;
  {
    std::lock_guard lk(routes_m_);
    auto& slot = routes_[thread_id];
    old = std::exchange(slot, std::move(queue));
  }
  if (old) old->close();
}

void Connection::unregister_route(const std::string& thread_id, const std::shared_ptr<RouteQueue>& queue) {
  {
    std::lock_guard lk(routes_m_);
    auto it = routes_.find(thread_id);
    if (it == routes_.end() || it->second != queue) return;
    routes_.erase(it);
  }
  queue->close();
}

void Connection::broadcast(const ServerMessage& message) {
  std::vector<std::shared_ptr<RouteQueue>> all;
  {
    std::lock_guard lk(routes_m_);
    for (auto& [id, q] : routes_) all.push_back(q);
  }
  for (auto& q : all) q->send(message);
}

void Connection::close(const std::string& reason) {
  if (!alive_.exchange(false)) return;
  std::map<uint64_t, std::shared_ptr<Slot>> waiting;
  {
    std::lock_guard lk(pending_m_);
    waiting.swap(pending_);
  }
  for (auto& [id, slot] : waiting) slot->set(Reply{false, nullptr, reason});
  broadcast(ServerMessage{ServerMessage::Kind::Closed, nullptr, reason});
}

void Connection::complete_request(uint64_t id, Reply reply) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lk(pending_m_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // timed out or never asked: dropped
    slot = std::move(it->second);
    pending_.erase(it);
  }
  slot->set(std::move(reply));
}

void Connection::route_notification(json message) {
  auto thread_id = extract_thread_id_from_notification(message);
  if (!thread_id) {
    broadcast(ServerMessage{ServerMessage::Kind::Notification, std::move(message), {}});
    return;
  }
  std::shared_ptr<RouteQueue> q;
  {
    std::lock_guard lk(routes_m_);
    auto it = routes_.find(*thread_id);
    if (it == routes_.end()) return;  // a thread nobody listens to
    q = it->second;
  }
  q->send(ServerMessage{ServerMessage::Kind::Notification, std::move(message), {}});
}

void Connection::handle_line(std::string_view line) {
  auto trimmed = text::trim(line);
  if (trimmed.empty()) return;
  auto parsed = json_util::parse(trimmed);
  if (!parsed || !parsed->is_object()) return;
  json& m = *parsed;
  const json* id = json_util::member(m, "id");
  const json* method = json_util::member(m, "method");
  if (id && id->is_number_unsigned() && !method) {
    Reply reply;
    if (const json* err = json_util::member(m, "error")) {
      reply.ok = false;
      if (auto s = first_string(*err, {"message"})) reply.error = *s;
      else if (err->is_string()) reply.error = err->get<std::string>();
      else reply.error = "codex app-server returned an error";
    } else {
      reply.ok = true;
      const json* result = json_util::member(m, "result");
      reply.value = result ? *result : json(nullptr);
    }
    complete_request(id->get<uint64_t>(), std::move(reply));
  } else if (method) {
    route_notification(std::move(m));
  }
}

void Connection::read_stdout(int fd) {
  std::string buf;
  char chunk[65536];
  std::string failure;
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = proc::os_error(errno);
      break;
    }
    if (n == 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1)
      handle_line(std::string_view(buf).substr(start, nl - start));
    buf.erase(0, start);
  }
  if (failure.empty() && !buf.empty()) handle_line(buf);
  ::close(fd);
  stdout_done_.set(true);
  if (!failure.empty()) {
    close("codex app-server stdout read failed: " + failure);
    return;
  }
  // The end of output nearly always means the process is exiting; give the
  // waiter a moment so the reason names the exit status, which says more.
  if (exit_seen_.wait_for(std::chrono::milliseconds(250))) close(exit_reason());
  close("codex app-server stdout closed");
}

void Connection::read_stderr(int fd) {
  // The server colours its log lines even on a pipe.
  lines::Reader reader(fd);
  while (auto line = reader.next()) {
    logging::line(kTag, text::utf8_lossy(text::strip_ansi(*line)));
    std::lock_guard lk(proc_m_);
    stderr_reason_.add(*line);
  }
  ::close(fd);
  stderr_done_.set(true);
}

std::string Connection::exit_reason() {
  // What the server wrote on its way out says why; its pipe closes as it exits.
  stderr_done_.wait_for(std::chrono::milliseconds(250));
  std::lock_guard lk(proc_m_);
  std::string why = stderr_reason_.text();
  return why.empty() ? exit_reason_ : why + " (" + exit_reason_ + ")";
}

void Connection::wait_child() {
  // Wait without reaping first: the process id stays ours until the reap below,
  // which happens under the lock that a kill takes.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    std::string reason = "codex app-server wait failed: " + proc::os_error(errno);
    {
      std::lock_guard lk(proc_m_);
      exit_reason_ = reason;
    }
    exit_seen_.set(true);
    close(reason);
    return;
  }
  {
    std::lock_guard lk(proc_m_);
    family_.reset();  // every signal to the group is sent before its id may go to another
    exit_reason_ = "codex app-server exited with " + child_->wait().to_string();
    exited_ = true;
  }
  exit_seen_.set(true);
  // What the process wrote before it ended is still in the pipe: closing now
  // would fail requests whose answers are there and lose the last
  // notifications. The reader closes once it has read them all; this only
  // steps in when something else (a process the server started) keeps the
  // pipe open.
  if (!stdout_done_.wait_for(std::chrono::seconds(1))) close(exit_reason());
}

void Connection::shutdown(std::chrono::milliseconds grace) {
  {
    std::lock_guard lk(stdin_m_);
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  auto self = shared_from_this();
  tasks::spawn([self, grace] {
    if (self->exit_seen_.wait_for(grace)) return;
    std::lock_guard lk(self->proc_m_);
    if (self->exited_ || !self->family_) return;
    self->family_->scan();
    self->family_->signal(SIGKILL, true);
  });
}

}  // namespace appserver

using appserver::AppServerError;
using appserver::Connection;
using appserver::Result;
using appserver::RouteQueue;
using appserver::ServerMessage;

namespace {

constexpr std::string_view kCodexDocs = "https://github.com/openai/codex";

json initialize_params() {
  return json{{"capabilities", {{"experimentalApi", true}}},
              {"clientInfo", {{"name", "zudozudevu"}, {"title", "ZudoZudevu"}, {"version", ZZ_VERSION}}}};
}

void request_interrupt(const std::shared_ptr<Connection>& conn, const std::string& thread_id,
                       const std::string& turn_id, std::chrono::milliseconds limit) {
  // The outcome does not matter: the turn goes on until Codex completes it.
  (void)conn->request("turn/interrupt", json{{"threadId", thread_id}, {"turnId", turn_id}}, limit);
}

}  // namespace

std::expected<std::string, std::string> request_cwd(const std::optional<std::string>& cwd) {
  if (cwd) return text::utf8_lossy(*cwd);
  auto home = storage::home_dir();
  if (!home) return std::unexpected(home.error());
  return text::utf8_lossy((*home / ".zudozudevu").string());
}

json base_thread_params(const std::string& cwd) {
  return json{{"approvalPolicy", "never"}, {"cwd", cwd}, {"sandbox", "danger-full-access"}};
}

std::optional<std::string> extract_thread_id_from_result(const json& result) {
  return first_string(result, {"/thread/id", "/thread/sessionId", "threadId", "id"});
}

std::optional<std::string> extract_turn_id_from_result(const json& result) {
  return first_string(result, {"/turn/id", "turnId", "id"});
}

std::optional<std::string> extract_turn_id_from_notification(const json& message) {
  return first_string(params_of(message), {"turnId", "/turn/id", "id"});
}

CodexAppServer::CodexAppServer(AppServerConfig config) : config_(std::move(config)) {}

CodexAppServer::~CodexAppServer() {
  if (connection_) connection_->shutdown();
}

CodexAppServer& CodexAppServer::instance() {
  // Never destroyed: its connection's tasks may outlive static destruction.
  static CodexAppServer* server = new CodexAppServer();
  return *server;
}

AppServerConfig CodexAppServer::config() const {
  std::lock_guard lk(config_m_);
  return config_;
}

void CodexAppServer::set_config(AppServerConfig config) {
  {
    std::lock_guard lk(config_m_);
    config_ = std::move(config);
  }
  // The next turn starts a connection with the new settings.
  std::shared_ptr<Connection> old;
  {
    std::lock_guard lk(connection_m_);
    old = std::exchange(connection_, nullptr);
  }
  if (old) old->shutdown();
}

std::shared_ptr<Connection> CodexAppServer::connection() const {
  std::lock_guard lk(connection_m_);
  return connection_;
}

Result<std::shared_ptr<Connection>> CodexAppServer::spawn_connection(const AppServerConfig& cfg) {
  proc::Options o;
  o.argv = cfg.argv;
  o.in = proc::Stdio::Pipe;
  o.out = proc::Stdio::Pipe;
  o.err = proc::Stdio::Pipe;
  // Its own group, ended with the application. No parent-death signal: that
  // follows the thread that started it, which is one turn's.
  o.new_group = true;
  auto child = proc::spawn(o);
  if (!child)
    return fail(AppServerError::Kind::Unavailable, "codex not found on PATH (install via onboarding or " +
                                                       std::string(kCodexDocs) + "): " + child.error());
  return Connection::start(std::move(*child));
}

Result<std::shared_ptr<Connection>> CodexAppServer::ensure_connection() {
  {
    std::lock_guard lk(connection_m_);
    if (connection_ && connection_->alive()) return connection_;
  }
  auto cfg = config();
  auto made = spawn_connection(cfg);
  if (!made) return made;
  auto conn = *made;
  Result<void> handshake;
  if (auto init = conn->request("initialize", initialize_params(), cfg.initialize_timeout); !init)
    handshake = std::unexpected(init.error());
  else handshake = conn->notify("initialized", json::object());
  if (!handshake) {
    // Nobody will use it: end the process rather than leave it running.
    conn->shutdown();
    return std::unexpected(handshake.error());
  }
  std::shared_ptr<Connection> stored;
  {
    std::lock_guard lk(connection_m_);
    if (connection_ && connection_->alive()) stored = connection_;
    else connection_ = conn;
  }
  if (stored) {
    // Another turn made a connection at the same time and stored it first: use
    // that one, and end ours instead of leaving a second app-server running.
    conn->shutdown();
    return stored;
  }
  return conn;
}

bool CodexAppServer::stop_requested(const std::shared_ptr<ActiveTurn>& turn) const {
  std::lock_guard lk(turns_m_);
  return turn->interrupt_requested;
}

bool CodexAppServer::set_active_turn_id(const std::shared_ptr<ActiveTurn>& turn, const std::string& codex_turn_id) {
  std::lock_guard lk(turns_m_);
  turn->turn_id = codex_turn_id;
  return turn->interrupt_requested && !turn->interrupt_sent;
}

void CodexAppServer::send_interrupt(const std::shared_ptr<ActiveTurn>& turn) {
  std::shared_ptr<Connection> conn;
  std::string thread_id, turn_id;
  {
    std::lock_guard lk(turns_m_);
    if (turn->interrupt_sent) return;
    turn->interrupt_sent = true;
    if (!turn->turn_id || !turn->conn || !turn->thread_id) return;
    conn = turn->conn;
    thread_id = *turn->thread_id;
    turn_id = *turn->turn_id;
  }
  // Sent from its own task so the turn keeps reading its notifications meanwhile.
  auto limit = config().request_timeout;
  tasks::spawn([conn, thread_id, turn_id, limit] { request_interrupt(conn, thread_id, turn_id, limit); });
  end_commands(turn);
}

void CodexAppServer::track_command(const std::shared_ptr<ActiveTurn>& turn, std::string_view method,
                                   const json& params) {
  const json* item = json_util::member(params, "item");
  if (!item || json_util::str(*item, "type", "") != "commandExecution") return;
  auto item_id = first_string(*item, {"id"});
  if (!item_id) return;
  bool stopped;
  {
    std::lock_guard lk(turns_m_);
    if (method == "item/completed") {
      turn->commands.erase(*item_id);
      return;
    }
    auto process = first_string(*item, {"processId"});
    if (!process) return;  // not a command of its own: the interrupt ends it with the turn
    turn->commands[*item_id] = *process;
    stopped = turn->interrupt_requested;
  }
  if (stopped) end_commands(turn);
}

void CodexAppServer::end_commands(const std::shared_ptr<ActiveTurn>& turn) {
  std::shared_ptr<Connection> conn;
  std::string thread_id;
  std::map<std::string, std::string> commands;
  {
    std::lock_guard lk(turns_m_);
    if (!turn->conn || !turn->thread_id) return;
    conn = turn->conn;
    thread_id = *turn->thread_id;
    commands.swap(turn->commands);
  }
  if (commands.empty()) return;
  // Sent from its own task: neither a stop nor the turn's end waits for it.
  auto limit = config().request_timeout;
  tasks::spawn([conn, thread_id, commands = std::move(commands), limit] {
    for (auto& [item, process] : commands) {
      auto r = conn->request("thread/backgroundTerminals/terminate",
                             json{{"threadId", thread_id}, {"processId", process}}, limit);
      if (!r) logging::line(kTag, "could not end command " + item + ": " + r.error().message);
    }
  });
}

bool CodexAppServer::stop_turn(const std::string& turn_id) {
  std::shared_ptr<Connection> conn;
  std::string thread_id, codex_turn;
  std::shared_ptr<ActiveTurn> it_turn;
  {
    std::lock_guard lk(turns_m_);
    auto it = active_turns_.find(turn_id);
    if (it == active_turns_.end()) return false;
    it_turn = it->second;
    auto& t = *it->second;
    t.interrupt_requested = true;
    if (!t.interrupt_sent && t.turn_id && t.conn && t.thread_id) {
      t.interrupt_sent = true;
      conn = t.conn;
      thread_id = *t.thread_id;
      codex_turn = *t.turn_id;
    }
  }
  if (conn) request_interrupt(conn, thread_id, codex_turn, config().request_timeout);
  end_commands(it_turn);
  return true;
}

Result<void> CodexAppServer::run_chat_turn_inner(const ChatTurnRequest& request, ChatEventSender& sender) {
  using K = AppServerError::Kind;
  auto cwd = request_cwd(request.cwd);
  if (!cwd) return fail(K::Protocol, cwd.error());

  // The turn is known to stop_turn from here on, also while its connection and
  // thread are being set up: a stop in that window is remembered and ends the
  // turn before it starts, rather than being lost.
  auto turn = std::make_shared<ActiveTurn>();
  {
    std::lock_guard lk(turns_m_);
    active_turns_[request.turn_id] = turn;
  }
  struct Deregister {
    CodexAppServer* self;
    const std::string& id;
    const std::shared_ptr<ActiveTurn>& turn;
    ~Deregister() {
      std::lock_guard lk(self->turns_m_);
      auto it = self->active_turns_.find(id);
      if (it != self->active_turns_.end() && it->second == turn) self->active_turns_.erase(it);
    }
  } deregister{this, request.turn_id, turn};

  auto conn = ensure_connection();
  if (stop_requested(turn)) return {};  // stopped before it began: nothing to run
  if (!conn) return std::unexpected(conn.error());
  auto cfg = config();

  json params = base_thread_params(*cwd);
  std::string method = "thread/start";
  if (request.session_id) {
    params["threadId"] = *request.session_id;
    method = "thread/resume";
  }
  auto thread = (*conn)->request(method, std::move(params), cfg.request_timeout);
  if (!thread) return std::unexpected(thread.error());
  auto thread_id = extract_thread_id_from_result(*thread);
  if (!thread_id) {
    if (!request.session_id) return fail(K::Protocol, method + " response missing thread id");
    thread_id = request.session_id;
  }

  auto queue = std::make_shared<RouteQueue>();
  (*conn)->register_route(*thread_id, queue);
  struct Unroute {
    const std::shared_ptr<Connection>& conn;
    const std::string& thread_id;
    const std::shared_ptr<RouteQueue>& queue;
    ~Unroute() { conn->unregister_route(thread_id, queue); }
  } unroute{*conn, *thread_id, queue};

  {
    std::lock_guard lk(turns_m_);
    turn->thread_id = thread_id;
    turn->conn = *conn;
    if (turn->interrupt_requested) return {};  // stopped while the thread was set up
  }
  // However the turn ends, what it started in the server ends with it.
  struct EndCommands {
    CodexAppServer* self;
    const std::shared_ptr<ActiveTurn>& turn;
    ~EndCommands() { self->end_commands(turn); }
  } end_commands_at_exit{this, turn};

  sender.send(ev::SessionInit{*thread_id});

  auto started = (*conn)->request(
      "turn/start",
      json{{"input", json::array({{{"text", request.prompt}, {"type", "text"}}})}, {"threadId", *thread_id}},
      cfg.request_timeout);
  if (!started) return std::unexpected(started.error());
  if (auto id = extract_turn_id_from_result(*started)) {
    if (set_active_turn_id(turn, *id)) send_interrupt(turn);
  }

  CodexParser parser;
  while (auto m = queue->recv()) {
    if (m->kind == ServerMessage::Kind::Closed) {
      sender.send(ev::Error{m->reason});
      return fail(K::Transport, m->reason);
    }
    const json& n = m->message;
    const json* method_v = json_util::member(n, "method");
    // Both arms are views: a string and "" would meet in a temporary std::string
    // that dies before the name is read.
    std::string_view name = method_v && method_v->is_string()
                                ? std::string_view(method_v->get_ref<const std::string&>())
                                : std::string_view();
    const json& params_v = params_of(n);
    if (name == "item/started" || name == "item/completed") track_command(turn, name, params_v);
    if (name == "turn/started") {
      if (auto id = extract_turn_id_from_notification(n); id && set_active_turn_id(turn, *id)) send_interrupt(turn);
    } else if (name == "error" && json_util::boolean(params_v, "willRetry")) {
      // A notice that Codex is retrying ("Reconnecting... 1/5"), not a failure:
      // the real error, if it comes to that, follows with willRetry false.
      continue;
    } else if (name == "turn/completed") {
      const json* status = json_util::at_pointer(params_v, "/turn/status");
      if (status && status->is_string() && *status == "failed") {
        // A failed turn is not a completed one: end it with Codex's reason.
        auto why = first_string(params_v, {"/turn/error/message"});
        return fail(K::Protocol, why ? *why : "codex turn failed");
      }
    }
    bool complete = false;
    for (auto& e : parser.push(json_util::compact(n))) {
      // The thread was announced above, once per turn; a thread/started that
      // reaches the route after the answer to thread/start must not repeat it.
      if (is<ev::SessionInit>(e)) continue;
      complete = complete || is<ev::TurnComplete>(e);
      sender.send(std::move(e));
    }
    if (complete) return {};
  }
  // The route was replaced by a newer turn on the same thread.
  return {};
}

TurnOutcome CodexAppServer::run_chat_turn(ChatTurnRequest request, ChatEventSender sender) {
  auto r = run_chat_turn_inner(request, sender);
  if (r) return TurnOutcome::succeeded();
  if (r.error().kind == AppServerError::Kind::Unavailable) {
    logging::line(kTag, "unavailable, falling back to codex exec: " + r.error().message);
    return TurnOutcome::not_handled();
  }
  return TurnOutcome::failed(r.error().message);
}

}  // namespace backend
