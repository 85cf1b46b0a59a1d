#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/unique_fd.h"

extern char** environ;

namespace proc {

namespace {

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGKILL:
      return "SIGKILL";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGTERM:
      return "SIGTERM";
    case SIGCHLD:
      return "SIGCHLD";
    case SIGCONT:
      return "SIGCONT";
    case SIGSTOP:
      return "SIGSTOP";
    case SIGTSTP:
      return "SIGTSTP";
    case SIGTTIN:
      return "SIGTTIN";
    case SIGTTOU:
      return "SIGTTOU";
    case SIGURG:
      return "SIGURG";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGWINCH:
      return "SIGWINCH";
    case SIGIO:
      return "SIGIO";
    case SIGSYS:
      return "SIGSYS";
    default:
      return nullptr;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ExitStatus::to_string() const {
  if (signal != 0) {
    std::string s = "signal: " + std::to_string(signal);
    if (const char* n = signal_name(signal)) s += std::string(" (") + n + ")";
    if (core_dumped) s += " (core dumped)";
    return s;
  }
  return "exit status: " + std::to_string(code);
}

ExitStatus ExitStatus::from_wait_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
    s.core_dumped = WCOREDUMP(status);
  }
  return s;
}

std::string os_error(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

namespace {
// Readers of the environment that may run beside a change: program look-up and
// the child's environment. Writers go through set_env.
std::shared_mutex g_env_lock;
}  // namespace

void set_env(const std::string& name, const std::optional<std::string>& value) {
  std::unique_lock lk(g_env_lock);
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

std::optional<std::string> which(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  std::string path_copy;
  {
    std::shared_lock lk(g_env_lock);
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    path_copy = path;
  }
  std::string_view p(path_copy);
  while (true) {
    auto colon = p.find(':');
    std::string dir(p.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + name;
    if (is_executable_file(cand)) return cand;
    if (colon == std::string_view::npos) break;
    p.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    pid_ = o.pid_;
    in_ = o.in_;
    out_ = o.out_;
    err_ = o.err_;
    reaped_ = o.reaped_;
    status_ = o.status_;
    o.pid_ = -1;
    o.in_ = o.out_ = o.err_ = -1;
    o.reaped_ = true;
  }
  return *this;
}

Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0 && !reaped_) {
    // Never leave a zombie: reap it off-thread without blocking the owner.
    int pid = pid_;
    std::thread([pid] {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

int Child::take_stdout() {
  int fd = out_;
  out_ = -1;
  return fd;
}
int Child::take_stderr() {
  int fd = err_;
  err_ = -1;
  return fd;
}
int Child::take_stdin() {
  int fd = in_;
  in_ = -1;
  return fd;
}

bool Child::write_stdin(std::string_view data) {
  if (in_ < 0) return false;
  while (!data.empty()) {
    ssize_t n = ::write(in_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Child::close_stdin() { close_fd(in_); }

ExitStatus Child::wait() {
  if (reaped_ || pid_ <= 0) return status_;
  int st = 0;
  while (true) {
    pid_t r = ::waitpid(pid_, &st, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    // ECHILD: someone else reaped it; report an unknown status.
    reaped_ = true;
    return status_;
  }
  reaped_ = true;
  status_ = ExitStatus::from_wait_status(st);
  return status_;
}

std::optional<ExitStatus> Child::try_wait() {
  if (reaped_ || pid_ <= 0) return status_;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0) return std::nullopt;
  if (r == pid_) {
    reaped_ = true;
    status_ = ExitStatus::from_wait_status(st);
    return status_;
  }
  if (r < 0 && errno == EINTR) return std::nullopt;
  reaped_ = true;
  return status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto step = std::chrono::microseconds(200);
  while (true) {
    if (auto s = try_wait()) return s;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    if (step < std::chrono::milliseconds(10)) step *= 2;
  }
}

bool Child::signal(int sig) {
  if (reaped_ || pid_ <= 0) return false;
  return ::kill(pid_, sig) == 0;
}

bool Child::signal_group(int sig) {
  if (reaped_ || pid_ <= 0) return false;
  return ::kill(-pid_, sig) == 0;
}

namespace {

// The child's environment: this process's own, with the requested variables set
// or removed.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  {
    std::shared_lock lk(g_env_lock);
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      if (changes.count(std::string(kv.substr(0, kv.find('='))))) continue;
      env.emplace_back(kv);
    }
  }
  for (auto& [k, v] : changes)
    if (v) env.push_back(k + "=" + *v);
  return env;
}

// A list of strings as exec takes it: pointers into the strings, then a null.
std::vector<char*> exec_list(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  UniqueFd read, write;
};

// Everything the parent opens for a child: its stdio pipes, /dev/null, and the
// pipe the child reports a failure before exec on (exec closes it, so the
// parent reads end-of-file when the program started). Whatever is still open
// when the set goes is closed.
struct ChildFds {
  Pipe in, out, err, exec_report;
  UniqueFd devnull;
};

int open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return errno;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return 0;
}

// Opens what the options ask for; the error is an errno value.
std::expected<ChildFds, int> open_child_fds(const Options& opts) {
  ChildFds fds;
  for (auto [mode, pipe] : {std::pair{opts.in, &fds.in}, {opts.out, &fds.out}, {opts.err, &fds.err}})
    if (mode == Stdio::Pipe)
      if (int e = open_pipe(*pipe)) return std::unexpected(e);
  if (int e = open_pipe(fds.exec_report)) return std::unexpected(e);
  if (opts.in == Stdio::Null || opts.out == Stdio::Null || opts.err == Stdio::Null)
    fds.devnull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
  return fds;
}

// What the child side needs, all prepared before fork.
struct ChildPlan {
  const Options& opts;
  const char* program;
  char* const* argv;
  char* const* envp;
  const ChildFds& fds;
  pid_t parent;
};

[[noreturn]] void child_failed(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// The child between fork and exec: only async-signal-safe calls here. A failure
// is reported on the exec report pipe and ends the child with 127.
[[noreturn]] void run_child(const ChildPlan& plan) {
  const Options& opts = plan.opts;
  int report = plan.fds.exec_report.write.get();
  if (opts.new_session) {
    if (::setsid() < 0) child_failed(report, errno);
  } else if (opts.new_group && ::setpgid(0, 0) < 0) {
    child_failed(report, errno);
  }
  if (opts.die_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != plan.parent) ::_exit(127);
  }
  // Restore default signal handling the parent may have changed.
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) ::sigaction(s, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  auto connect = [&](Stdio mode, const UniqueFd& pipe_end, int target) {
    int src = mode == Stdio::Pipe ? pipe_end.get() : mode == Stdio::Null ? plan.fds.devnull.get() : -1;
    if (src >= 0 && ::dup2(src, target) < 0) child_failed(report, errno);
  };
  connect(opts.in, plan.fds.in.read, 0);
  connect(opts.out, plan.fds.out.write, 1);
  connect(opts.err, plan.fds.err.write, 2);
  if (opts.cwd && ::chdir(opts.cwd->c_str()) < 0) child_failed(report, errno);
  ::execve(plan.program, plan.argv, plan.envp);
  child_failed(report, errno);
}

// The child's errno when it failed before exec, nullopt when exec succeeded.
std::optional<int> read_exec_report(int fd) {
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(fd, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) return child_errno;
  return std::nullopt;
}

// The program exec will run, or the error exec would give.
std::expected<std::string, std::string> find_program(const std::string& name) {
  if (auto program = which(name)) return *program;
  // Match exec's answer for a name with a slash that is not executable.
  int e = ENOENT;
  if (name.find('/') != std::string::npos && ::access(name.c_str(), F_OK) == 0) e = EACCES;
  return std::unexpected(os_error(e));
}

}  // namespace

std::expected<Child, std::string> spawn(const Options& opts) {
  // A child that exits before reading its stdin must not kill us with SIGPIPE.
  static const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;
  if (opts.argv.empty()) return std::unexpected(os_error(EINVAL));
  auto program = find_program(opts.argv[0]);
  if (!program) return std::unexpected(program.error());

  // Everything the child needs is prepared before fork.
  std::vector<char*> argv = exec_list(opts.argv);
  std::vector<std::string> env = child_environment(opts.env);
  std::vector<char*> envp = exec_list(env);
  auto fds = open_child_fds(opts);
  if (!fds) return std::unexpected(os_error(fds.error()));

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(os_error(errno));
  if (pid == 0) run_child({opts, program->c_str(), argv.data(), envp.data(), *fds, parent});

  // The child's ends belong to the child now.
  fds->in.read.reset();
  fds->out.write.reset();
  fds->err.write.reset();
  fds->exec_report.write.reset();
  fds->devnull.reset();
  if (auto child_errno = read_exec_report(fds->exec_report.read.get())) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error(*child_errno));
  }

  Child c;
  c.pid_ = pid;
  c.in_ = fds->in.write.release();
  c.out_ = fds->out.read.release();
  c.err_ = fds->err.read.release();
  return c;
}

int read_to_end(int fd, std::string& out) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

std::string read_all(int fd) {
  std::string out;
  read_to_end(fd, out);
  return out;
}

namespace {

// The fields of /proc/<pid>/stat after the program name, which may itself hold
// spaces and parentheses: state, parent, group, session, and the start time
// (the 22nd field). Allocates nothing, so a signal handler may use it.
bool parse_stat(const char* text, size_t n, ProcessInfo& out) {
  size_t close = n;
  for (size_t i = 0; i < n; ++i)
    if (text[i] == ')') close = i;
  if (close + 2 >= n) return false;
  size_t i = close + 2;
  out.state = text[i];
  unsigned long long fields[19] = {};
  int field = -1;  // fields after the state: ppid is 0, pgrp 1, session 2, starttime 18
  for (++i; i < n && field < 19; ++i) {
    if (text[i] == ' ') ++field;
    else if (field >= 0 && text[i] >= '0' && text[i] <= '9')
      fields[field] = fields[field] * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (field < 19) return false;
  out.ppid = static_cast<int>(fields[0]);
  out.pgid = static_cast<int>(fields[1]);
  out.sid = static_cast<int>(fields[2]);
  out.start = fields[18];
  return true;
}

// A small file of /proc read whole into `buf`; its length, or -1. Allocates
// nothing.
ssize_t read_proc_file(int pid, const char* name, char* buf, size_t size) {
  char path[64] = "/proc/";
  size_t at = 6;
  char digits[16];
  size_t n_digits = 0;
  for (unsigned v = static_cast<unsigned>(pid); n_digits == 0 || v > 0; v /= 10)
    digits[n_digits++] = char('0' + v % 10);
  while (n_digits > 0) path[at++] = digits[--n_digits];
  path[at++] = '/';
  for (const char* c = name; *c && at < sizeof path - 1; ++c) path[at++] = *c;
  path[at] = 0;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n;
}

bool has_proc() { return ::access("/proc/self/stat", R_OK) == 0; }

bool read_stat(int pid, ProcessInfo& out) {
  char buf[1024];
  ssize_t n = read_proc_file(pid, "stat", buf, sizeof buf);
  return n > 0 && parse_stat(buf, static_cast<size_t>(n), out);
}

// The real user id from /proc/<pid>/status; nothing once the process is gone.
std::optional<uid_t> read_uid(int pid) {
  char buf[4096];
  ssize_t n = read_proc_file(pid, "status", buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string_view status(buf, static_cast<size_t>(n));
  size_t at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  uid_t uid = 0;
  for (at += 5; at < status.size() && (status[at] == '\t' || status[at] == ' '); ++at) {
  }
  for (; at < status.size() && status[at] >= '0' && status[at] <= '9'; ++at) uid = uid * 10 + uid_t(status[at] - '0');
  return uid;
}

// The system's short name of the process (its comm), without the line end.
std::string_view read_program(int pid, char (&buf)[64]) {
  ssize_t n = read_proc_file(pid, "comm", buf, sizeof buf);
  std::string_view name(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (name.ends_with('\n')) name.remove_suffix(1);
  return name;
}

// Where there is no /proc (macOS): the user and the program, from ps.
std::optional<ProcessInfo> process_info_from_ps(int pid) {
  auto r = run({.argv = {"ps", "-o", "uid=", "-o", "comm=", "-p", std::to_string(pid)}});
  if (!r || !r->status.success()) return std::nullopt;
  std::string_view text = r->out;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  ProcessInfo info;
  info.uid = static_cast<uid_t>(std::strtoul(std::string(text.substr(0, space)).c_str(), nullptr, 10));
  std::string_view comm = text.substr(space + 1);
  while (!comm.empty() && comm.front() == ' ') comm.remove_prefix(1);
  if (auto slash = comm.rfind('/'); slash != std::string_view::npos) comm.remove_prefix(slash + 1);
  info.program = std::string(comm);
  return info;
}

int pidfd_of(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  (void)pid;
  return -1;
#endif
}

// Through the handle when there is one: it names the process that was checked
// even if that process has ended and its id gone to another since.
bool send_signal(int pid, int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
#else
  (void)pidfd;
#endif
  return ::kill(static_cast<pid_t>(pid), sig) == 0;
}

}  // namespace

std::optional<ProcessInfo> process_info(int pid) {
  if (pid <= 0) return std::nullopt;
  if (!has_proc()) return process_info_from_ps(pid);
  ProcessInfo info;
  auto uid = read_uid(pid);
  if (!uid || !read_stat(pid, info)) return std::nullopt;
  info.uid = *uid;
  char buf[64];
  info.program = std::string(read_program(pid, buf));
  return info;
}

std::optional<ProcessInfo> process_stat(int pid) {
  ProcessInfo info;
  if (pid <= 0 || !read_stat(pid, info)) return std::nullopt;
  return info;
}

bool still_running(int pid, unsigned long long start) {
  ProcessInfo info;
  return pid > 0 && read_stat(pid, info) && info.state != 'Z' && (start == 0 || info.start == start);
}

Signalled signal_if_ours(int pid, int sig, const Meant& meant) {
  if (pid <= 0 || pid == ::getpid()) return Signalled::NotOurs;  // 0 and -1 would reach whole groups
  if (!has_proc()) {
    auto info = process_info_from_ps(pid);
    if (!info) return Signalled::Gone;
    if (info->uid != ::getuid() || (!meant.programs.empty() && std::find(meant.programs.begin(), meant.programs.end(),
                                                                         info->program) == meant.programs.end()))
      return Signalled::NotOurs;
    return ::kill(static_cast<pid_t>(pid), sig) == 0 ? Signalled::Sent : Signalled::Gone;
  }
  // The handle first, then the check: what is checked is what gets the signal.
  int pidfd = pidfd_of(pid);
  if (pidfd < 0 && errno == ESRCH) return Signalled::Gone;
  ProcessInfo info;
  auto uid = read_uid(pid);
  char buf[64];
  auto result = Signalled::Sent;
  if (!uid || !read_stat(pid, info) || info.state == 'Z' || (meant.start && info.start != meant.start)) {
    result = Signalled::Gone;
  } else if ((!meant.start && *uid != ::getuid()) ||
             (!meant.programs.empty() && std::find(meant.programs.begin(), meant.programs.end(),
                                                   read_program(pid, buf)) == meant.programs.end())) {
    result = Signalled::NotOurs;
  } else if (!send_signal(pid, pidfd, sig)) {
    result = errno == ESRCH ? Signalled::Gone : Signalled::NotOurs;
  }
  if (pidfd >= 0) ::close(pidfd);
  return result;
}

}  // namespace proc
