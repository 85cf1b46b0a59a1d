// Interactive Codex turns over one long-running `codex app-server` child shared
// by every turn, instead of a `codex exec` process per turn: the first turn pays
// for starting the program and its handshake, later turns only for their own
// requests, and threads can be resumed and turns interrupted.
//
// Two layers:
// - `appserver::Connection`: the client side of one running app-server: JSON
//   messages, one per line, over the child's standard input and output, in the
//   manner of JSON-RPC. Requests are matched to their responses by id;
//   notifications go to the turn that owns their thread through a per-thread
//   queue (a route). When the process ends or its output closes, the
//   connection closes once: every waiting request fails and every route is told.
// - `CodexAppServer`: the process-wide client that keeps the current connection
//   (starting a new one when there is none alive) and the turns in progress, and
//   runs one chat turn: thread/start or thread/resume, turn/start, the thread's
//   notifications through a CodexParser until Codex reports the turn complete.
//   When `codex` cannot be started at all the turn is declined and the chat turn
//   runs the one-shot `codex exec` command line instead.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.h"
#include "backend/stderr_reason.h"
#include "base/json.h"
#include "base/process.h"
#include "base/process_tree.h"
#include "base/tasks.h"

namespace backend {

namespace appserver {

// The error of every app-server operation; shown as its message alone.
struct AppServerError {
  enum class Kind {
    Unavailable,  // the program cannot be started: the turn falls back to `codex exec`
    Transport,    // the pipe or the process is gone
    Protocol,     // the exchange went wrong (time-out, error response, missing ids)
  };
  Kind kind = Kind::Protocol;
  std::string message;
};

template <class T>
using Result = std::expected<T, AppServerError>;

// One item of a route queue.
struct ServerMessage {
  enum class Kind { Notification, Closed };
  Kind kind = Kind::Notification;
  json message;        // Notification: the whole object as the server sent it
  std::string reason;  // Closed: why the connection closed
};

// A route's queue. Unbounded, so the reader never waits for a slow turn; it ends
// (recv gives nothing once drained) when its route is replaced or removed.
using RouteQueue = tasks::Channel<ServerMessage>;

// The thread id of a server notification: the first string among `threadId`,
// `thread_id`, /thread/id, /turn/threadId, /item/threadId, looked up in its
// `params`, or in the whole message when it has none.
std::optional<std::string> extract_thread_id_from_notification(const json& message);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Takes over a started child whose three standard streams are pipes and starts
  // its three tasks: the stdout reader, the stderr copier and the exit waiter.
  static Result<std::shared_ptr<Connection>> start(proc::Child child);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One request and its response, waited for at most `limit` from after the
  // write (a limit of a century or more means no limit).
  Result<json> request(std::string_view method, json params, std::chrono::milliseconds limit);
  // One notification; waits for nothing.
  Result<void> notify(std::string_view method, json params);
  // One JSON value as one line; concurrent writers never interleave.
  Result<void> write_message(const json& message);

  // Routes the notifications of `thread_id` to `queue`, replacing (and ending)
  // the queue routed there before.
  void register_route(const std::string& thread_id, std::shared_ptr<RouteQueue> queue);
  // Removes the thread's route and ends its queue, only while it is still
  // `queue`: a turn that ends never takes away the route of a newer turn on the
  // same thread.
  void unregister_route(const std::string& thread_id, const std::shared_ptr<RouteQueue>& queue);
  // A copy of the message to every route.
  void broadcast(const ServerMessage& message);
  // Closes the connection once, with the first reason: waiting requests fail with
  // it and every route receives Closed with it.
  void close(const std::string& reason);

  bool alive() const { return alive_.load(); }
  int pid() const { return pid_; }

  // Ends the process of a connection that nobody will use: closes its input (on
  // which the app-server ends its commands and exits by itself) and, when it is
  // still running after `grace`, kills its group and every descendant still
  // alive. The exit waiter reaps it and closes the connection.
  void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));

  // One line of the server's standard output (the reader task's work).
  void handle_line(std::string_view line);

 private:
  struct Reply {
    bool ok = false;
    json value;         // ok
    std::string error;  // !ok
  };
  using Slot = tasks::OneShot<Reply>;

  Connection() = default;
  void read_stdout(int fd);
  void read_stderr(int fd);
  void wait_child();
  std::string exit_reason();
  void complete_request(uint64_t id, Reply reply);
  void route_notification(json message);

  int pid_ = -1;

  std::mutex stdin_m_;
  int stdin_fd_ = -1;

  std::mutex pending_m_;
  std::map<uint64_t, std::shared_ptr<Slot>> pending_;

  std::mutex routes_m_;
  std::map<std::string, std::shared_ptr<RouteQueue>> routes_;

  std::atomic<uint64_t> next_id_{1};
  std::atomic<bool> alive_{true};

  // The exit waiter reaps the child under this lock and marks it exited, so a
  // kill from shutdown() can never reach a process id that was reused.
  std::mutex proc_m_;
  std::unique_ptr<proc::Child> child_;
  // What the server started; also ended at the application's exit. Gone before
  // the child is reaped.
  std::unique_ptr<process_tree::Family> family_;
  bool exited_ = false;
  std::string exit_reason_;     // "codex app-server exited with …", once exited
  StderrReason stderr_reason_;  // the server's last words, for the exit's reason
  tasks::OneShot<bool> exit_seen_;
  tasks::OneShot<bool> stdout_done_;
  tasks::OneShot<bool> stderr_done_;
};

}  // namespace appserver

// What the client starts and how long it waits. The defaults are the shipped
// values; tests use short limits and a stand-in program.
struct AppServerConfig {
  std::vector<std::string> argv{"codex", "app-server"};
  std::chrono::milliseconds initialize_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
};

class CodexAppServer {
 public:
  explicit CodexAppServer(AppServerConfig config = {});
  // Ends the process of the stored connection. The process-wide client is never
  // destroyed; this is for clients made by tests and benchmarks.
  ~CodexAppServer();
  CodexAppServer(const CodexAppServer&) = delete;
  CodexAppServer& operator=(const CodexAppServer&) = delete;

  // The process-wide client, created on first use and never dropped.
  static CodexAppServer& instance();

  AppServerConfig config() const;
  // Takes effect from the next connection: the stored one is ended, so the next
  // turn starts a new one.
  void set_config(AppServerConfig config);

  // Runs one chat turn, sending its events on `sender`. Not handled when the
  // app-server cannot be started (a line on stderr says so), so that the caller
  // runs `codex exec`; otherwise succeeded or failed with the error's text.
  TurnOutcome run_chat_turn(ChatTurnRequest request, ChatEventSender sender);
  appserver::Result<void> run_chat_turn_inner(const ChatTurnRequest& request, ChatEventSender& sender);
  // True when the turn is one of ours: the interrupt goes out now when Codex has
  // named the turn, else as soon as it does. At most one interrupt per turn.
  bool stop_turn(const std::string& turn_id);

  // The stored connection, if any (alive or not).
  std::shared_ptr<appserver::Connection> connection() const;

 private:
  struct ActiveTurn {
    std::optional<std::string> thread_id;
    std::optional<std::string> turn_id;  // the Codex turn id, once known
    std::shared_ptr<appserver::Connection> conn;
    bool interrupt_requested = false;
    bool interrupt_sent = false;
    // The turn's commands still running: item id -> the server's process id.
    std::map<std::string, std::string> commands;
  };

  appserver::Result<std::shared_ptr<appserver::Connection>> ensure_connection();
  appserver::Result<std::shared_ptr<appserver::Connection>> spawn_connection(const AppServerConfig& cfg);
  // Records the Codex turn id; true when a stop is waiting for it.
  bool set_active_turn_id(const std::shared_ptr<ActiveTurn>& turn, const std::string& codex_turn_id);
  // Sends the pending interrupt of the turn, once, without waiting for it.
  void send_interrupt(const std::shared_ptr<ActiveTurn>& turn);
  bool stop_requested(const std::shared_ptr<ActiveTurn>& turn) const;
  // Follows the turn's commands from its item notifications; a command that
  // starts once the turn is stopped is ended at once.
  void track_command(const std::shared_ptr<ActiveTurn>& turn, std::string_view method, const json& params);
  // Ends the turn's commands that still run, and only those: an interrupt ends
  // the turn but leaves its commands running in the server.
  void end_commands(const std::shared_ptr<ActiveTurn>& turn);

  mutable std::mutex config_m_;
  AppServerConfig config_;

  mutable std::mutex connection_m_;
  std::shared_ptr<appserver::Connection> connection_;

  mutable std::mutex turns_m_;
  std::map<std::string, std::shared_ptr<ActiveTurn>> active_turns_;
};

// The working directory of a turn: the request's, else ~/.zudozudevu (not
// created), as text with invalid UTF-8 replaced; "HOME not set" without a home.
std::expected<std::string, std::string> request_cwd(const std::optional<std::string>& cwd);
// {"approvalPolicy":"never","cwd":…,"sandbox":"danger-full-access"}
json base_thread_params(const std::string& cwd);
// The thread id of a thread/start or thread/resume result: /thread/id,
// /thread/sessionId, `threadId`, `id`.
std::optional<std::string> extract_thread_id_from_result(const json& result);
// The turn id of a turn/start result: /turn/id, `turnId`, `id`.
std::optional<std::string> extract_turn_id_from_result(const json& result);
// The turn id of a notification, in its `params` (or the whole message):
// `turnId`, /turn/id, `id`.
std::optional<std::string> extract_turn_id_from_notification(const json& message);

}  // namespace backend
