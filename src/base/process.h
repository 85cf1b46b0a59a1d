// Child processes: started by argument list without a shell, found through the
// current PATH, every child reaped. Start failures are reported at start with the
// system's error text.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace proc {

enum class Stdio { Null, Pipe, Inherit };

struct ExitStatus {
  int code = -1;   // exit code when the child exited normally, else -1
  int signal = 0;  // terminating signal, 0 when it exited normally
  bool core_dumped = false;

  bool exited() const { return signal == 0 && code >= 0; }
  bool success() const { return exited() && code == 0; }
  // "exit status: N" or "signal: N (NAME)" with " (core dumped)" when one was dumped.
  std::string to_string() const;
  static ExitStatus from_wait_status(int status);
};

struct Options {
  std::vector<std::string> argv;  // argv[0] is looked up through PATH unless it holds a '/'
  std::optional<std::string> cwd;
  std::map<std::string, std::optional<std::string>> env;  // set (value) or remove (nullopt)
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  bool new_group = false;        // leader of its own process group
  bool new_session = false;      // leader of a new session (and group): no controlling terminal
  bool die_with_parent = false;  // SIGTERM when this process ends (Linux), so that it ends what it started
};

// System error text for an errno value, as "No such file or directory (os error 2)".
std::string os_error(int err);

// Sets or removes a variable of this process's environment. Programs may be
// started from other threads at any time, and the C library's setenv can move
// the environment while they read it; changes made here wait for those reads.
void set_env(const std::string& name, const std::optional<std::string>& value);

// Looks a program name up through the current PATH the way exec would.
std::optional<std::string> which(const std::string& name);

class Child {
 public:
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // closes pipes; a child not yet waited for is reaped in the background

  int pid() const { return pid_; }
  // Pipe ends (-1 when not piped). Ownership stays with the Child unless taken.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  int take_stdout();
  int take_stderr();
  int take_stdin();

  // Writes all bytes to the child's stdin; false when the pipe is closed.
  bool write_stdin(std::string_view data);
  void close_stdin();

  // Waits for the child to end and reaps it. Safe to call more than once.
  ExitStatus wait();
  // Waits at most `limit`; nullopt when the child is still running.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  // Non-blocking check.
  std::optional<ExitStatus> try_wait();
  bool reaped() const { return reaped_; }

  // Signals the child (or its whole group when it leads one). No-op once reaped,
  // so a recycled pid is never hit.
  bool signal(int sig);
  bool signal_group(int sig);

 private:
  friend std::expected<Child, std::string> spawn(const Options&);
  Child() = default;
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
  ExitStatus status_{};
};

// Starts a child. The error is the system's error text (see os_error).
std::expected<Child, std::string> spawn(const Options& opts);

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;  // the limit passed first: the child and what it started were ended
};

// Runs a child to completion with both outputs captured whole: the streamed-child
// runner's capture mode (base/streamed_child.h), so the child leads its own
// process group and is ended with everything it started at its time limit, at
// the application's exit, and when it leaves processes behind. The error is the
// system's text when it cannot be started. Its standard streams are the
// runner's: input is `input` (or the null device), both outputs are pipes.
std::expected<Output, std::string> run(Options opts, std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                       std::optional<std::string> input = std::nullopt);

// What the system tells of a process that exists (a zombie included).
struct ProcessInfo {
  int ppid = 0, pgid = 0, sid = 0;
  char state = 0;                // 'Z' once it has ended and waits to be reaped
  unsigned long long start = 0;  // start time in clock ticks after boot; 0 where unknown (no /proc)
  uid_t uid = 0;                 // real user id
  std::string program;           // the system's short name for it
};
// Nothing once the process is gone. Read from /proc; where there is none, `ps`
// gives the user and the program only.
std::optional<ProcessInfo> process_info(int pid);
// The same without the user and the program (one file of /proc instead of
// three): ids, state and start time; nothing where there is no /proc.
std::optional<ProcessInfo> process_stat(int pid);

// Which process a signal is meant for, beyond its id: never this process or a
// whole group; the one with this start time when one is given (a recycled id
// then names another process; it names a process this application started, so
// its user may be another), else one of this user's; and one of these program
// names when they are given.
struct Meant {
  unsigned long long start = 0;
  std::vector<std::string> programs;
};
enum class Signalled { Sent, Gone, NotOurs };
// The one way to signal a process this code did not just spawn (a stale daemon,
// a process holding a port, what a child left behind). Checked and signalled
// through a process handle where the system has one, so the check and the
// signal reach the same process. Signal 0 only asks. Without program names it
// allocates nothing, so a signal handler may use it.
Signalled signal_if_ours(int pid, int sig, const Meant& meant = {});

// Whether the process (with this start time, when one is given) still runs: a
// zombie has ended. Allocates nothing.
bool still_running(int pid, unsigned long long start = 0);

// Appends everything from fd until EOF to `out`; 0, or the errno of a failed
// read (what came before it stays in `out`).
int read_to_end(int fd, std::string& out);
// Reads everything from fd until EOF or a failed read.
std::string read_all(int fd);

}  // namespace proc
