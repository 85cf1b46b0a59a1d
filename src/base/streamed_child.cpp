#include "base/streamed_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/text.h"

namespace streamed_child {

namespace {

using Clock = std::chrono::steady_clock;

// Process groups of children not reaped yet. Lock-free, so that end_all can walk
// it from a signal handler. A slot is cleared before its child is reaped.
constexpr size_t kSlots = 1024;
std::array<std::atomic<int>, kSlots> g_groups{};

void end_all_at_exit() { end_all(); }

int add_group(int pgid) {
  static const bool at_exit = [] {
    std::atexit(end_all_at_exit);
    return true;
  }();
  (void)at_exit;
  for (size_t i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_groups[i].compare_exchange_strong(expected, pgid)) return static_cast<int>(i);
  }
  return -1;  // more children than slots: this one is only ended by its own run
}

void remove_group(int slot) {
  if (slot >= 0) g_groups[static_cast<size_t>(slot)].store(0);
}

void write_byte(int fd) {
  char c = 1;
  ssize_t ignored = ::write(fd, &c, 1);
  (void)ignored;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One output stream: its pipe, the partial line and the UTF-8 state.
struct Reader {
  Stream stream;
  int fd = -1;
  std::string pending;
  bool discarding = false;  // a line was not UTF-8: read on, hand on nothing
  std::string* capture = nullptr;

  void deliver(const Spec& spec, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_valid_utf8(line)) {
      discarding = true;
      std::string().swap(pending);
      return;
    }
    spec.on_line(stream, line);
  }

  void feed(const Spec& spec, std::string_view data) {
    if (capture) {
      capture->append(data);
      return;
    }
    while (!discarding) {
      size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(data);
        return;
      }
      if (pending.empty()) {
        deliver(spec, data.substr(0, nl));
      } else {
        pending.append(data.substr(0, nl));
        std::string line = std::move(pending);
        pending.clear();
        deliver(spec, line);
      }
      data.remove_prefix(nl + 1);
    }
  }

  void finish(const Spec& spec) {
    close_fd(fd);
    if (!capture && !discarding && !pending.empty()) {
      std::string line = std::move(pending);
      pending.clear();
      deliver(spec, line);
    }
  }

  // Reads what is there; false once the stream has ended.
  bool read_some(const Spec& spec) {
    char buf[65536];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        feed(spec, std::string_view(buf, static_cast<size_t>(n)));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
  }
};

}  // namespace

// Connects a Stop to one run's wake-up pipe for the run's duration.
class Attachment {
 public:
  Attachment(std::shared_ptr<Stop> stop, int wake_fd, int group, int sig) : stop_(std::move(stop)) {
    if (!stop_) return;
    std::lock_guard lk(stop_->m_);
    stop_->wake_fd_ = wake_fd;
    stop_->group_ = group;
    stop_->signal_ = sig;
    if (stop_->requested_) write_byte(wake_fd);
  }
  ~Attachment() {
    if (!stop_) return;
    std::lock_guard lk(stop_->m_);
    stop_->wake_fd_ = -1;
    stop_->group_ = -1;
  }
  bool requested() const { return stop_ && stop_->requested(); }

 private:
  std::shared_ptr<Stop> stop_;
};

void Stop::request() {
  std::lock_guard lk(m_);
  requested_ = true;
  if (wake_fd_ < 0) return;
  // Signalled before this returns: whatever the caller does next (closing the
  // child's input, say) reaches a child that is already stopping. The child is
  // reaped only after it is detached, so its group id is still its own here.
  if (group_ > 0) ::kill(-group_, signal_);
  write_byte(wake_fd_);
}

bool Stop::requested() const {
  std::lock_guard lk(m_);
  return requested_;
}

void end_all() {
  for (auto& g : g_groups) {
    int pgid = g.load();
    if (pgid > 0) ::kill(-pgid, SIGKILL);
  }
}

int running() {
  int n = 0;
  for (auto& g : g_groups)
    if (g.load() > 0) ++n;
  return n;
}

std::expected<Outcome, std::string> run(Spec spec) {
  proc::Options opts = spec.command;
  opts.out = proc::Stdio::Pipe;
  opts.err = proc::Stdio::Pipe;
  opts.in = spec.input || spec.take_stdin ? proc::Stdio::Pipe : proc::Stdio::Null;
  if (!opts.new_session) opts.new_group = true;

  // The wake-up pipe: the child's exit and stop requests end a poll.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0) return std::unexpected(proc::os_error(errno));
  auto child = proc::spawn(opts);
  if (!child) {
    ::close(wake[0]);
    ::close(wake[1]);
    return std::unexpected(child.error());
  }
  const int pid = child->pid();
  const int slot = add_group(pid);

  Outcome outcome;
  Reader out{Stream::Out, child->take_stdout()};
  Reader err{Stream::Err, child->take_stderr()};
  if (!spec.on_line) {
    out.capture = &outcome.out;
    err.capture = &outcome.err;
  }
  for (Reader* r : {&out, &err}) ::fcntl(r->fd, F_SETFL, ::fcntl(r->fd, F_GETFL) | O_NONBLOCK);

  int in = -1;
  std::string_view input_left;
  if (spec.input) {
    in = child->take_stdin();
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    input_left = *spec.input;
    if (input_left.empty()) close_fd(in);
  } else if (spec.take_stdin) {
    spec.take_stdin(child->take_stdin());
  }

  // Waits for the exit without reaping, so the pid stays the child's until run
  // itself reaps it.
  std::atomic<bool> exited{false};
  std::optional<std::string> wait_error;
  std::thread waiter([&, wake_fd = wake[1]] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
      if (errno != EINTR) {
        wait_error = proc::os_error(errno);
        break;
      }
    }
    exited = true;
    write_byte(wake_fd);
  });

  if (spec.on_start) spec.on_start(pid);

  std::optional<Attachment> attached;
  attached.emplace(spec.stop, wake[1], pid, spec.stop_signal);
  auto group_kill = [&](int sig) {
    ::kill(-pid, sig);  // the unreaped child keeps the group id ours
  };

  const auto started = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (spec.limit) deadline = started + *spec.limit;
  std::optional<Clock::time_point> escalate_at, drain_until;
  bool stop_sent = false, saw_exit = false;

  while (true) {
    auto now = Clock::now();
    if (!stop_sent && !outcome.timed_out && attached->requested()) {
      stop_sent = true;
      outcome.stopped = !saw_exit;
      group_kill(spec.stop_signal);
      escalate_at = now + spec.stop_grace;
    }
    if (escalate_at && now >= *escalate_at && !exited) {
      group_kill(SIGKILL);
      escalate_at.reset();
    }
    if (deadline && now >= *deadline && !saw_exit && !outcome.timed_out) {
      outcome.timed_out = true;
      group_kill(SIGKILL);
      deadline.reset();
    }
    if (exited && !saw_exit) {
      saw_exit = true;
      deadline.reset();
      escalate_at.reset();
      drain_until = now + spec.leftover_grace;
      // What a stopped or timed-out child started ends with it.
      if (stop_sent || outcome.timed_out) group_kill(SIGKILL);
    }
    if (drain_until && now >= *drain_until) {
      // Leftovers still hold the output: end their group and stop waiting.
      if (out.fd >= 0 || err.fd >= 0) {
        outcome.cut_off = true;
        group_kill(SIGKILL);
        out.read_some(spec);
        err.read_some(spec);
      }
      break;
    }
    if (saw_exit && out.fd < 0 && err.fd < 0) break;

    pollfd fds[4];
    int nfds = 0;
    fds[nfds++] = {wake[0], POLLIN, 0};
    int out_i = -1, err_i = -1, in_i = -1;
    if (out.fd >= 0) out_i = nfds, fds[nfds++] = {out.fd, POLLIN, 0};
    if (err.fd >= 0) err_i = nfds, fds[nfds++] = {err.fd, POLLIN, 0};
    if (in >= 0) in_i = nfds, fds[nfds++] = {in, POLLOUT, 0};
    std::optional<Clock::time_point> next;
    for (auto& t : {deadline, escalate_at, drain_until})
      if (t && (!next || *t < *next)) next = t;
    int timeout_ms = -1;
    if (next) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
      timeout_ms = static_cast<int>(std::max<long long>(0, left) + 1);
    }
    int r = ::poll(fds, static_cast<nfds_t>(nfds), timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;  // cannot happen with valid descriptors
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    for (auto [i, reader] : {std::pair{out_i, &out}, std::pair{err_i, &err}}) {
      if (i < 0 || !fds[i].revents) continue;
      if (!reader->read_some(spec)) reader->finish(spec);
    }
    if (in_i >= 0 && fds[in_i].revents) {
      if (fds[in_i].revents & POLLOUT) {
        ssize_t n = ::write(in, input_left.data(), input_left.size());
        if (n > 0) {
          input_left.remove_prefix(static_cast<size_t>(n));
          if (input_left.empty()) close_fd(in);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          outcome.input_error = n == 0 ? std::string() : proc::os_error(errno);
          close_fd(in);
        }
      } else {
        outcome.input_error = proc::os_error(EPIPE);  // the reading end is gone
        close_fd(in);
      }
    }
  }

  attached.reset();
  close_fd(in);
  out.finish(spec);
  err.finish(spec);
  waiter.join();
  ::close(wake[0]);
  ::close(wake[1]);
  remove_group(slot);
  outcome.status = child->wait();
  outcome.wait_error = std::move(wait_error);
  return outcome;
}

}  // namespace streamed_child
