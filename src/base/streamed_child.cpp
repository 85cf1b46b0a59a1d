#include "base/streamed_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/process_tree.h"
#include "base/text.h"

namespace streamed_child {

namespace {

using Clock = std::chrono::steady_clock;

// How often a running child's descendants are looked for. Walking /proc costs
// a few milliseconds; what is missed between two walks is found by the walk
// that every ending starts with, while the child still runs.
constexpr auto kScanEvery = std::chrono::seconds(1);
// While an ending waits for the processes to go, it looks this often.
constexpr auto kEndingLook = std::chrono::milliseconds(20);
// How long a finished run waits for the descendants it killed to go, so that it
// reaps those re-parented here: a killed process goes within milliseconds, but
// one busy in the kernel may take longer (a later run reaps it then).
constexpr auto kReapWait = std::chrono::seconds(1);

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
  Attachment(std::shared_ptr<Stop> stop, int wake_fd, int group, int sig, process_tree::Family& family)
      : stop_(std::move(stop)) {
    if (!stop_) return;
    std::lock_guard lk(stop_->m_);
    stop_->family_ = &family;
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
    stop_->family_ = nullptr;
  }
  bool requested() const { return stop_ && stop_->requested(); }
  // Whether the stop signal already reached the child's group.
  bool signalled() const {
    if (!stop_) return false;
    std::lock_guard lk(stop_->m_);
    return stop_->signalled_;
  }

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
  if (group_ > 0) {
    // The child's tree is walked first: it may leave tools in sessions of their
    // own behind the moment it gets the signal.
    family_->scan();
    signalled_ = ::kill(-group_, signal_) == 0;
  }
  write_byte(wake_fd_);
}

bool Stop::requested() const {
  std::lock_guard lk(m_);
  return requested_;
}

void end_all() { process_tree::end_all(kEndGrace); }

int running() { return process_tree::running(); }

namespace {

// Standard input fed from the run's input bytes as the child takes them, without
// ever blocking the run.
struct Input {
  int fd = -1;
  std::string_view left;

  void write_some(short revents, std::optional<std::string>& error) {
    if (!(revents & POLLOUT)) {
      error = proc::os_error(EPIPE);  // the reading end is gone
      close_fd(fd);
      return;
    }
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n > 0) {
      left.remove_prefix(static_cast<size_t>(n));
      if (left.empty()) close_fd(fd);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      error = n == 0 ? std::string() : proc::os_error(errno);
      close_fd(fd);
    }
  }
};

// One running child and what has happened to it so far. The run loop (drive)
// looks at the clock and the child (step), then waits for output, input room,
// the child's exit or a stop (wait), until the child and what it started are
// done with.
//
// Every ending is the same: SIGTERM (or the stop signal) to the child's group,
// so that the child may end what it started, up to `end_grace` for it, then
// SIGKILL to the group and to every descendant still alive (kill_everything).
// A child that exits during an ending has everything it leaves killed at once.
// Once the child has exited on its own, what it left behind gets
// `leftover_grace` to let the output go, then an ending of its own.
class Run {
 public:
  Run(Spec& spec, proc::Child& child, std::array<int, 2> wake);
  void drive();
  Outcome finish();

 private:
  void step(Clock::time_point now);
  void wait(Clock::time_point now);
  std::optional<Clock::time_point> next_time() const;
  void begin_ending(Clock::time_point now, int sig, bool already_sent);
  void kill_everything();
  void on_exit(Clock::time_point now);
  void on_leftovers(Clock::time_point now);
  bool output_open() const { return out_.fd >= 0 || err_.fd >= 0; }
  void take_streams();
  void start_waiter();

  Spec& spec_;
  proc::Child& child_;
  const int pid_;
  const std::array<int, 2> wake_;
  Outcome outcome_;
  Reader out_{Stream::Out}, err_{Stream::Err};
  Input in_;
  std::thread waiter_;
  std::atomic<bool> exited_{false};
  std::optional<std::string> wait_error_;
  process_tree::Family family_;
  std::optional<Attachment> attached_;
  std::optional<Clock::time_point> deadline_, kill_at_, drain_until_;
  Clock::time_point next_scan_;
  bool stop_seen_ = false, ending_ = false, saw_exit_ = false, leftovers_ = false, done_ = false;
};

Run::Run(Spec& spec, proc::Child& child, std::array<int, 2> wake)
    : spec_(spec), child_(child), pid_(child.pid()), wake_(wake), family_(child.pid()) {
  take_streams();
  start_waiter();
  if (spec_.on_start) spec_.on_start(pid_);
  attached_.emplace(spec_.stop, wake_[1], pid_, spec_.stop_signal, family_);
  auto now = Clock::now();
  if (spec_.limit) deadline_ = now + *spec_.limit;
  next_scan_ = now;
}

void Run::take_streams() {
  out_.fd = child_.take_stdout();
  err_.fd = child_.take_stderr();
  if (!spec_.on_line) {
    out_.capture = &outcome_.out;
    err_.capture = &outcome_.err;
  }
  for (Reader* r : {&out_, &err_}) ::fcntl(r->fd, F_SETFL, ::fcntl(r->fd, F_GETFL) | O_NONBLOCK);
  if (spec_.input) {
    in_.fd = child_.take_stdin();
    ::fcntl(in_.fd, F_SETFL, ::fcntl(in_.fd, F_GETFL) | O_NONBLOCK);
    in_.left = *spec_.input;
    if (in_.left.empty()) close_fd(in_.fd);
  } else if (spec_.take_stdin) {
    spec_.take_stdin(child_.take_stdin());
  }
}

// Waits for the exit without reaping, so the pid stays the child's until the
// run itself reaps it.
void Run::start_waiter() {
  waiter_ = std::thread([this] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
      if (errno != EINTR) {
        wait_error_ = proc::os_error(errno);
        break;
      }
    }
    exited_ = true;
    write_byte(wake_[1]);
  });
}

void Run::drive() {
  while (true) {
    step(Clock::now());
    if (done_) return;
    wait(Clock::now());
  }
}

void Run::step(Clock::time_point now) {
  if (!stop_seen_ && attached_->requested()) {
    stop_seen_ = true;
    outcome_.stopped = !saw_exit_ && !outcome_.timed_out;
    if (!ending_) begin_ending(now, spec_.stop_signal, attached_->signalled());
  }
  if (deadline_ && now >= *deadline_ && !ending_) {
    outcome_.timed_out = true;
    begin_ending(now, SIGTERM, false);
  }
  if (exited_ && !saw_exit_) on_exit(now);
  if (kill_at_ && (now >= *kill_at_ || (saw_exit_ && !family_.members_running()))) kill_everything();
  if (saw_exit_ && !leftovers_ && (!output_open() || now >= *drain_until_)) on_leftovers(now);
  if (leftovers_ && !kill_at_) done_ = true;
  if (!saw_exit_ && now >= next_scan_) {
    family_.scan();
    next_scan_ = now + kScanEvery;
  }
}

void Run::begin_ending(Clock::time_point now, int sig, bool already_sent) {
  ending_ = true;
  deadline_.reset();
  family_.scan();  // while the child still runs, its whole tree is in reach
  // With the child gone nobody is left to pass the signal on: every member gets it.
  if (!already_sent) family_.signal(sig, saw_exit_);
  if (sig == SIGKILL) kill_everything();
  else kill_at_ = now + spec_.end_grace;
}

void Run::kill_everything() {
  if (!saw_exit_) family_.scan();
  family_.signal(SIGKILL, true);
  kill_at_.reset();
}

void Run::on_exit(Clock::time_point now) {
  saw_exit_ = true;
  deadline_.reset();
  drain_until_ = now + spec_.leftover_grace;
  // What a stopped or timed-out child started ends with it.
  if (ending_) kill_everything();
}

// The child has exited and its output is closed, or held past the grace by
// something it left: whatever it left is ended.
void Run::on_leftovers(Clock::time_point now) {
  leftovers_ = true;
  if (output_open()) outcome_.cut_off = true;
  family_.scan();
  if (family_.members_running()) begin_ending(now, SIGTERM, false);
}

std::optional<Clock::time_point> Run::next_time() const {
  std::optional<Clock::time_point> next;
  auto consider = [&](std::optional<Clock::time_point> t) {
    if (t && (!next || *t < *next)) next = t;
  };
  consider(deadline_);
  consider(kill_at_);
  if (!leftovers_) consider(drain_until_);
  if (!saw_exit_) consider(next_scan_);
  // An ending after the exit looks for its processes to go.
  if (kill_at_ && saw_exit_) consider(Clock::now() + kEndingLook);
  return next;
}

void Run::wait(Clock::time_point now) {
  pollfd fds[4];
  nfds_t nfds = 0;
  fds[nfds++] = {wake_[0], POLLIN, 0};
  auto watch = [&](int fd, short events) -> pollfd* {
    if (fd < 0) return nullptr;
    fds[nfds] = {fd, events, 0};
    return &fds[nfds++];
  };
  // Output held past the leftover grace is no longer waited for.
  pollfd* out = leftovers_ ? nullptr : watch(out_.fd, POLLIN);
  pollfd* err = leftovers_ ? nullptr : watch(err_.fd, POLLIN);
  pollfd* in = watch(in_.fd, POLLOUT);
  int timeout_ms = -1;
  if (auto next = next_time()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
    timeout_ms = static_cast<int>(std::max<long long>(0, left) + 1);
  }
  if (::poll(fds, nfds, timeout_ms) < 0) return;  // EINTR; nothing else with valid descriptors
  if (fds[0].revents) {
    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
  }
  for (auto [p, reader] : {std::pair{out, &out_}, std::pair{err, &err_}})
    if (p && p->revents && !reader->read_some(spec_)) reader->finish(spec_);
  if (in && in->revents) in_.write_some(in->revents, outcome_.input_error);
}

Outcome Run::finish() {
  attached_.reset();
  close_fd(in_.fd);
  // Whatever is already in the pipes is still handed on.
  for (Reader* r : {&out_, &err_})
    if (r->fd >= 0) r->read_some(spec_);
  out_.finish(spec_);
  err_.finish(spec_);
  waiter_.join();
  family_.reap_adopted(kReapWait);
  outcome_.wait_error = std::move(wait_error_);
  return std::move(outcome_);
}

}  // namespace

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
  Outcome outcome;
  {
    Run run(spec, *child, {wake[0], wake[1]});
    run.drive();
    outcome = run.finish();
  }
  ::close(wake[0]);
  ::close(wake[1]);
  // The run and its family are gone, and with them every signal to the group:
  // only now may its id go to another.
  outcome.status = child->wait();
  return outcome;
}

}  // namespace streamed_child

namespace proc {

std::expected<Output, std::string> run(Options opts, std::optional<std::chrono::milliseconds> limit,
                                       std::optional<std::string> input) {
  streamed_child::Spec spec;
  spec.command = std::move(opts);
  spec.input = std::move(input);
  spec.limit = limit;
  auto r = streamed_child::run(std::move(spec));
  if (!r) return std::unexpected(r.error());
  return Output{r->status, std::move(r->out), std::move(r->err), r->timed_out};
}

}  // namespace proc
