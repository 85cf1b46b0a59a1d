/*
 * Drives a login program from start to finish and links it to the page. signin_backend stops any
 * earlier attempt, registers a handle, then blocks while the child runs; its output lines become
 * events, and codes from submit_signin_code pass through a CodeQueue to a task that writes them to
 * the child's input. SigninState is shared by these calls, and the stop object in a handle also
 * tells one attempt from the next. Afterwards the writer is stopped, the handle removed and the
 * outcome emitted.
 */
#include "backend/signin.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>

#include "backend/claude.h"
#include "backend/codex.h"
#include "backend/lifecycle.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/streamed_child.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/storage.h"

namespace fs = std::filesystem;

namespace signin {

namespace {

constexpr size_t kCodeCapacity = 8;

}  // namespace

// Codes on their way to one login's standard input. Bounded: a sender waits
// while the queue is full.
class CodeQueue {
 public:
  // False means the code was not queued because the queue had closed, possibly while this call was
  // waiting for room.
  bool send(std::string code) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return q_.size() < kCodeCapacity || stopped_ || senders_gone_; });
    if (stopped_ || senders_gone_) return false;
    q_.push_back(std::move(code));
    // Senders waiting for room and the receiver waiting for a code share one condition variable,
    // so all are woken and each tests its own condition again.
    cv_.notify_all();
    return true;
  }
  // The next code; nullopt when every sender is gone and the queue is drained, or
  // when the receiver was stopped.
  std::optional<std::string> recv() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !q_.empty() || stopped_ || senders_gone_; });
    // The two ways of closing differ: stop drops the codes still queued, whereas after
    // senders_gone the remaining ones are handed out before nullopt.
    if (stopped_ || q_.empty()) return std::nullopt;
    std::string code = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return code;
  }
  void senders_gone() {
    std::lock_guard lk(m_);
    senders_gone_ = true;
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard lk(m_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> q_;
  bool senders_gone_ = false;
  bool stopped_ = false;
};

// The sending end. The queue closes when the last copy goes.
class CodeSender {
 public:
  explicit CodeSender(std::shared_ptr<CodeQueue> q) : q_(std::move(q)) {}
  // The registry's handle and a submit_signin_code call in progress share one object, so this runs
  // when the last of them lets go.
  ~CodeSender() { q_->senders_gone(); }
  bool send(std::string code) { return q_->send(std::move(code)); }

 private:
  std::shared_ptr<CodeQueue> q_;
};

namespace {

void emit(core::App& app, const std::string& name, const std::string& kind, const std::string& line) {
  ojson ev = ojson::object();
  ev["backend"] = name;
  ev["kind"] = kind;
  ev["line"] = line;
  try {
    app.emit("signin-event", ev);
  } catch (...) {
    // The page may be gone; the attempt goes on.
  }
}

// Decodes the code point at s[i] of valid UTF-8 and its length.
char32_t decode(std::string_view s, size_t i, size_t& len) {
  // Bytes are read as unsigned, since a plain char may be negative and would spoil the comparisons
  // and shifts. As an example, E2 80 A6 takes the three-byte branch: 2 << 12, 0 << 6 and 0x26
  // combine to U+2026, with len 3.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80 || i + 1 >= s.size()) {
    len = 1;
    return c;
  }
  if (c < 0xE0) {
    len = 2;
    return (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (c < 0xF0 && i + 2 < s.size()) {
    len = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  if (i + 3 < s.size()) {
    len = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) | (char32_t(b(i + 2) & 0x3F) << 6) |
           (b(i + 3) & 0x3F);
  }
  // A sequence cut off by the end of the text counts as one byte, so len is at least 1 and the
  // callers' loops keep moving forward.
  len = 1;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The results are views into s, so its text must outlive them. While between words, start is npos;
// otherwise it is the offset where the current word began.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t len;
    char32_t c = decode(s, i, len);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool contains_any(const std::string& s, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (s.find(n) != std::string::npos) return true;
  return false;
}

// Starts the system's URL opener for the sign-in page without waiting for it.
void open_url(platform::Os os, const std::string& url) {
  proc::Options o;
  o.argv = {os == platform::Os::Mac ? "open" : "xdg-open", url};
  o.in = o.out = o.err = proc::Stdio::Inherit;
  (void)proc::spawn(o);  // the opener is reaped in the background; a failure to start is ignored
}

// Takes the handle out under the lock and requests the stop after releasing it. The request does
// not wait for the login to end; the signin_backend call that owns it finishes on its own and
// finds its handle already gone.
void cleanup_existing(SigninState& state, const std::string& name) {
  std::optional<SigninHandle> old;
  {
    std::lock_guard lk(state.m);
    auto it = state.handles.find(name);
    if (it != state.handles.end()) {
      old = std::move(it->second);
      state.handles.erase(it);
    }
  }
  if (old && old->stop) old->stop->request();
}

// "+123" and "123" are pids; 0, signs, spaces and anything past 32 bits are not.
std::optional<uint32_t> parse_pid(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; a larger ten-digit
  // number is turned down after the loop.
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Kills `pid` if it is a `codex` of the current user: only that process, never
// its group. True when it no longer holds the port.
bool kill_own_codex(uint32_t pid) {
  // A larger value would turn negative in the cast to int, and kill() takes a negative number to
  // mean a process group.
  if (pid > static_cast<uint32_t>(INT32_MAX)) return false;
  auto r = proc::signal_if_ours(static_cast<int>(pid), SIGKILL, {.programs = {std::string(backend::CODEX.id())}});
  return r != proc::Signalled::NotOurs;
}

// Ends an earlier `codex login` still holding the callback port. False when
// something else listens there.
bool free_codex_login_port(int port) {
  proc::Options o;
  // With -t, lsof prints bare process ids, one per line, and -nP spares it the look-up of host and
  // port names.
  o.argv = {"lsof", "-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"};
  auto r = proc::run(o);
  if (!r) return true;  // no lsof: the login reports a busy port itself
  bool free = true;
  std::string out = text::utf8_lossy(r->out);
  size_t start = 0;
  // When the output ends in a line feed, the last pass sees an empty line, which parse_pid
  // rejects, so it does no harm.
  while (start <= out.size()) {
    size_t nl = out.find('\n', start);
    std::string_view line = std::string_view(out).substr(start, nl == std::string::npos ? nl : nl - start);
    if (auto pid = parse_pid(text::trim(line))) {
      // A foreign listener does not end the loop: the remaining ids are still tried, and the
      // answer stays false.
      if (!kill_own_codex(*pid)) free = false;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return free;
}

// Owns fd and closes it when recv gives nullopt, after which the login can read end of file. Each
// code is sent as a line, and the inner loop goes on after a partial write until the whole line is
// out.
void write_codes(std::shared_ptr<CodeQueue> q, int fd) {
  while (auto code = q->recv()) {
    std::string data = *code + "\n";
    std::string_view rest = data;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the login stopped reading: this code is lost, the next may still go
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
  ::close(fd);
}

}  // namespace

// For example, ESC "[32mOK" ESC "[0m" becomes "OK".
std::string strip_ansi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      size_t m = s.find('m', i + 1);
      if (m == std::string_view::npos) break;
      i = m;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::optional<std::string> find_url(std::string_view line) {
  size_t start = line.find("https://");
  if (start == std::string_view::npos) return std::nullopt;
  size_t i = start;
  // Moves on by whole characters, so white space outside ASCII, such as a no-break space, also
  // ends the URL and the cut cannot split a UTF-8 sequence.
  while (i < line.size()) {
    size_t len;
    char32_t c = decode(line, i, len);
    if (is_white_space(c) || c == '"' || c == '\'' || c == ')' || c == ',') break;
    i += len;
  }
  return std::string(line.substr(start, i - start));
}

std::optional<std::string> find_device_code(std::string_view line) {
  // Colour codes go first, because their bytes would stick to a word and spoil its length and
  // shape. "ABCD-1234" passes with nine characters; "abcd-1234" fails on its small letters.
  std::string plain = strip_ansi(line);
  for (auto w : words(text::trim(plain))) {
    if (w.size() < 8 || w.size() > 12 || w.find('-') == std::string_view::npos) continue;
    bool shaped = true;
    for (char c : w)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) shaped = false;
    if (shaped) return std::string(w);
  }
  return std::nullopt;
}

// The tests are independent, so one line can cause several events; the plain copy comes last,
// after whatever was picked out of it.
void emit_signin_lines(core::App& app, const std::string& name, const std::string& line, const std::string& stream) {
  if (auto url = find_url(line)) {
    // The browser is opened here for Codex alone; for other back-ends the page just receives the
    // URL.
    if (name == backend::CODEX.id()) open_url(app.ctx().os, *url);
    emit(app, name, "url", *url);
  }
  if (auto code = find_device_code(line)) emit(app, name, "device-code", *code);
  // Used for matching only: the events carry the line as it came, with its capitals and colours.
  std::string lower = ascii_lower(strip_ansi(line));
  if (contains_any(lower, {"paste this into", "authentication code", "paste the code", "paste your code",
                           "enter authorization code"}))
    emit(app, name, "needs-code", line);
  if (contains_any(lower, {"login successful", "build something great", "signed in successfully"}))
    emit(app, name, "success-hint", line);
  emit(app, name, stream, line);
}

// Runs before a Codex login and again after a successful one, because the login may have created
// or rewritten auth.json in between. Errors are ignored, so a failure here does not stop the
// sign-in.
void secure_codex_home() {
  auto home = storage::home_dir();
  if (!home) return;
  std::error_code ec;
  fs::path dir = *home / ".codex";
  fs::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  fs::path auth = dir / "auth.json";
  // Not through a symbolic link: only the file itself is ours to tighten.
  if (fs::is_regular_file(fs::symlink_status(auth, ec))) ::chmod(auth.c_str(), 0600);
}

// Blocks until the login has ended or run into its time limit. Failures before the child starts,
// and the failure to start it, come back only as the returned error; once it has run, a "done" or
// "error" event is emitted as well.
std::expected<void, std::string> signin_backend(core::App& app, const std::string& name) {
  auto be = backend::backend_by_id(name);
  if (!be) return std::unexpected(be.error());
  const std::vector<std::string> command = (*be)->login_command();
  if (command.empty()) return std::unexpected("unknown backend: " + name);
  auto& state = app.state<SigninState>();
  // Refers into command, which is copied into the spec below and not moved, so the name is still
  // valid for the messages at the end.
  const std::string& program = command.front();

  // The earlier attempt goes before the port is checked, since it may be the one holding it.
  cleanup_existing(state, name);
  if (name == backend::CODEX.id()) {
    int port = app.ctx().section<Section>().codex_login_port;
    if (!free_codex_login_port(port))
      return std::unexpected("codex login port " + std::to_string(port) + " is in use by another program");
    secure_codex_home();
  }

  // Besides ending the child, this pointer identifies the attempt: the registry is keyed by name,
  // and a newer attempt may have replaced the entry by the time this one looks again.
  auto stop = std::make_shared<streamed_child::Stop>();
  auto queue = std::make_shared<CodeQueue>();
  {
    std::lock_guard lk(state.m);
    // Registered before the child starts, so that a cancel or a code arriving in the meantime
    // finds the attempt. The pid is filled in by on_start.
    state.handles[name] = SigninHandle{std::nullopt, stop, std::make_shared<CodeSender>(queue)};
  }

  streamed_child::Spec spec;
  spec.command.argv = command;
  spec.limit = app.ctx().section<Section>().signin_limit;
  spec.stop = stop;
  spec.stop_signal = SIGKILL;  // a cancelled login has nothing left to finish
  // Codes typed into the page reach the login's input from a task of their own.
  std::shared_ptr<tasks::OneShot<bool>> written;
  // These callbacks may capture locals by reference because run returns before the locals go. The
  // spawned task takes copies of the shared pointers instead, and the descriptor passes to
  // write_codes, which closes it.
  spec.take_stdin = [&](int fd) {
    written = std::make_shared<tasks::OneShot<bool>>();
    tasks::spawn([queue, fd, written] {
      write_codes(queue, fd);
      written->set(true);
    });
  };
  spec.on_start = [&](int pid) {
    std::lock_guard lk(state.m);
    auto it = state.handles.find(name);
    // If a cancel or a newer attempt has taken the entry meanwhile, this pid must not be written
    // into another attempt's handle.
    if (it != state.handles.end() && it->second.stop == stop) it->second.pid = static_cast<uint32_t>(pid);
  };
  spec.on_line = [&](streamed_child::Stream stream, std::string_view line) {
    emit_signin_lines(app, name, std::string(line), stream == streamed_child::Stream::Out ? "out" : "err");
  };
  auto run = streamed_child::run(std::move(spec));
  // Wakes the writer if it is waiting for a code. The wait that follows makes sure it has closed
  // the login's input before this function goes on; written stays null if take_stdin was not
  // called.
  queue->stop();
  if (written) written->wait();
  {
    std::lock_guard lk(state.m);
    auto it = state.handles.find(name);
    // Only this attempt's own entry is erased; without the comparison, an old login that ends late
    // would remove the handle of its successor, which could then no longer be cancelled.
    if (it != state.handles.end() && it->second.stop == stop) state.handles.erase(it);
  }
  // Tested after the clean-up above, so a program that fails to start leaves no entry behind.
  if (!run) return std::unexpected("failed to spawn " + program + ": " + run.error());
  const auto& status = run->status;
  const bool timed_out = run->timed_out;

  bool ok;
  std::string detail;
  // A time-out is final: the stored sign-in is not consulted, even for Codex.
  if (timed_out) {
    ok = false;
    detail = "timed out";
  } else {
    // A child that did not exit by itself, for instance one killed by a signal, is shown as "exit
    // -1".
    if (run->wait_error) detail = "wait failed: " + *run->wait_error;
    else detail = "exit " + std::to_string(status.exited() ? status.code : -1);
    ok = !run->wait_error && status.success();
    // `codex login` may end badly after it has stored the credentials.
    if (!ok && name == backend::CODEX.id()) ok = lifecycle::check_codex_auth();
  }
  if (ok && name == backend::CODEX.id()) secure_codex_home();
  emit(app, name, ok ? "done" : "error", detail);
  if (!ok) return std::unexpected(program + " login did not complete (" + detail + ")");
  return {};
}

std::expected<void, std::string> submit_signin_code(core::App& app, const std::string& name, const std::string& code) {
  std::shared_ptr<CodeSender> sender;
  {
    auto& state = app.state<SigninState>();
    std::lock_guard lk(state.m);
    auto it = state.handles.find(name);
    if (it == state.handles.end()) return std::unexpected(std::string("no sign-in in progress"));
    // The sender is copied out so that send, which may wait for room, runs without the registry
    // lock. Waiting under it would block a cancel, and the login itself when it removes its
    // handle.
    sender = it->second.code_tx;
  }
  if (!sender->send(code)) return std::unexpected(std::string("failed to send code: channel closed"));
  return {};
}

// Does nothing when no login is registered under this name. The outcome is still reported by the
// interrupted signin_backend call.
void cancel_signin(core::App& app, const std::string& name) { cleanup_existing(app.state<SigninState>(), name); }

void register_commands(core::CommandTable& t) {
  // The answer comes only when the login is over; until then the page follows it through the
  // events and can send codes or cancel with the other two commands.
  t.add("signin_backend", {"name"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto name = a.str("name");
    if (auto r = signin_backend(app, name); !r) return std::unexpected(r.error());
    return ojson(nullptr);
  });
  t.add("submit_signin_code", {"name", "code"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto name = a.str("name");
    auto code = a.str("code");
    if (auto r = submit_signin_code(app, name, code); !r) return std::unexpected(r.error());
    return ojson(nullptr);
  });
  t.add("cancel_signin", {"name"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto name = a.str("name");
    cancel_signin(app, name);
    return ojson(nullptr);
  });
}

}  // namespace signin
