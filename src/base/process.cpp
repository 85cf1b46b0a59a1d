#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/lines.h"

extern char** environ;

namespace proc {

namespace {

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGCHLD: return "SIGCHLD";
    case SIGCONT: return "SIGCONT";
    case SIGSTOP: return "SIGSTOP";
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    case SIGURG: return "SIGURG";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGWINCH: return "SIGWINCH";
    case SIGIO: return "SIGIO";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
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

int Child::take_stdout() { int fd = out_; out_ = -1; return fd; }
int Child::take_stderr() { int fd = err_; err_ = -1; return fd; }
int Child::take_stdin() { int fd = in_; in_ = -1; return fd; }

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

std::expected<Child, std::string> spawn(const Options& opts) {
  // A child that exits before reading its stdin must not kill us with SIGPIPE.
  static const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;
  if (opts.argv.empty()) return std::unexpected(os_error(EINVAL));
  auto program = which(opts.argv[0]);
  if (!program) {
    // Match exec's answer for a name with a slash that is not executable.
    int e = ENOENT;
    if (opts.argv[0].find('/') != std::string::npos && ::access(opts.argv[0].c_str(), F_OK) == 0) e = EACCES;
    return std::unexpected(os_error(e));
  }

  // Everything the child needs is prepared before fork: only async-signal-safe
  // calls happen between fork and exec.
  std::vector<char*> argv;
  for (auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::shared_lock env_lk(g_env_lock);
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string key(kv.substr(0, eq));
    if (opts.env.count(key)) continue;
    env_store.emplace_back(kv);
  }
  env_lk.unlock();
  for (auto& [k, v] : opts.env)
    if (v) env_store.push_back(k + "=" + *v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, exec_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe, exec_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((opts.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) < 0) ||
      (opts.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) < 0) ||
      (opts.err == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) < 0) || ::pipe2(exec_pipe, O_CLOEXEC) < 0) {
    int e = errno;
    close_all();
    return std::unexpected(os_error(e));
  }
  int devnull = -1;
  if (opts.in == Stdio::Null || opts.out == Stdio::Null || opts.err == Stdio::Null) {
    devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  const char* cwd = opts.cwd ? opts.cwd->c_str() : nullptr;
  const char* prog = program->c_str();
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    if (devnull >= 0) ::close(devnull);
    return std::unexpected(os_error(e));
  }
  if (pid == 0) {
    auto fail = [&](int e) {
      ssize_t ignored = ::write(exec_pipe[1], &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    };
    if (opts.new_session) {
      if (::setsid() < 0) fail(errno);
    } else if (opts.new_group && ::setpgid(0, 0) < 0) {
      fail(errno);
    }
    if (opts.die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    // Restore default signal handling the parent may have changed.
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) ::sigaction(s, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    auto setup = [&](Stdio mode, int pipe_end, int target) {
      int src = mode == Stdio::Pipe ? pipe_end : mode == Stdio::Null ? devnull : -1;
      if (src >= 0 && ::dup2(src, target) < 0) fail(errno);
    };
    setup(opts.in, in_pipe[0], 0);
    setup(opts.out, out_pipe[1], 1);
    setup(opts.err, err_pipe[1], 2);
    if (cwd && ::chdir(cwd) < 0) fail(errno);
    ::execve(prog, argv.data(), envp.data());
    fail(errno);
  }

  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(exec_pipe[1]);
  if (devnull >= 0) ::close(devnull);

  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_pipe[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(exec_pipe[0]);
  if (n == sizeof child_errno) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return std::unexpected(os_error(child_errno));
  }

  Child c;
  c.pid_ = pid;
  c.in_ = in_pipe[1];
  c.out_ = out_pipe[0];
  c.err_ = err_pipe[0];
  return c;
}

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  return out;
}

void for_each_line(int fd, const std::function<void(std::string_view)>& on_line) {
  lines::Reader reader(fd);
  while (auto line = reader.next()) on_line(*line);
}

std::expected<Output, std::string> run(Options opts, std::optional<std::chrono::milliseconds> limit,
                                       std::optional<std::string> input) {
  if (input) opts.in = Stdio::Pipe;
  if (limit && !opts.new_group) opts.new_group = true;  // so the whole tree can be ended
  auto child = spawn(opts);
  if (!child) return std::unexpected(child.error());

  Output result;
  int out_fd = child->take_stdout();
  int err_fd = child->take_stderr();
  std::thread writer;
  if (input) {
    int in_fd = child->take_stdin();
    writer = std::thread([in_fd, data = std::move(*input)] {
      std::string_view d = data;
      while (!d.empty()) {
        ssize_t n = ::write(in_fd, d.data(), d.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        d.remove_prefix(static_cast<size_t>(n));
      }
      ::close(in_fd);
    });
  }

  // Drain both pipes with poll so neither can fill up and block the child.
  auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
  bool timed_out = false;
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[2];
    int nfds = 0;
    if (out_fd >= 0) fds[nfds++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[nfds++] = {err_fd, POLLIN, 0};
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      timeout_ms = static_cast<int>(left.count()) + 1;
    }
    int r = ::poll(fds, nfds, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;
    for (int i = 0; i < nfds; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      int& fd = fds[i].fd == out_fd ? out_fd : err_fd;
      std::string& dst = fds[i].fd == out_fd ? result.out : result.err;
      if (n <= 0) {
        ::close(fd);
        fd = -1;
      } else {
        dst.append(buf, static_cast<size_t>(n));
      }
    }
  }
  if (timed_out) {
    child->signal_group(SIGKILL);
    child->signal(SIGKILL);
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  if (!timed_out && deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (!child->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
      timed_out = true;
      child->signal_group(SIGKILL);
      child->signal(SIGKILL);
    }
  }
  result.status = child->wait();
  if (writer.joinable()) writer.join();
  if (timed_out) return std::unexpected(std::string("timed out"));
  return result;
}

}  // namespace proc
