// A child process whose output is read while it runs: the one way this
// application runs a program and waits for it (agent turns, installers,
// sign-in programs, unattended agent runs, and every proc::run, which is its
// capture mode).
//
// The child leads its own process group, and what it starts is followed while
// it runs (base/process_tree.h), also into groups and sessions of their own.
// Its standard output and standard error are read as they come and handed on
// line by line (or captured whole). A stop request, a time limit, the
// leftovers after its exit and the application's exit all end it one way:
// SIGTERM to its group (so that it can end what it started), a short grace,
// then SIGKILL to the group and to every descendant still alive. The child is
// reaped exactly once, by `run`, after every signal to its group has been sent:
// its process id (and so its group id) cannot belong to another process while
// anything here may signal it.
//
// Lines: a line feed ends a line, a carriage return right before it is dropped,
// and a last line without a line feed counts. Once a line of a stream is not
// valid UTF-8, no further line of that stream is handed on, but the stream is
// still read to its end so that the child never blocks on a full pipe.
//
// Leftovers: once the child itself has exited, processes it left behind may
// still hold its output open. They get a short grace period to finish; after
// it, or once the output has closed, whatever is left is ended and the output
// no longer waited for.
#pragma once
#include <signal.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.h"
#include "base/process_tree.h"

namespace streamed_child {

enum class Stream { Out, Err };

// How long an ending waits after its first signal before SIGKILL: what the agent
// programs need to end their tools, with room for a loaded machine.
inline constexpr std::chrono::milliseconds kEndGrace{3000};

// A request to stop a run, which may come from any thread before or during the
// run. Stopping begins the run's ending with its stop signal to the child's
// whole group (at once when the child runs, else as soon as it starts).
class Stop {
 public:
  void request();
  bool requested() const;

 private:
  friend class Attachment;
  mutable std::mutex m_;
  bool requested_ = false;
  bool signalled_ = false;  // the stop signal went to the running child's group
  int wake_fd_ = -1;        // the running run's wake-up pipe, while one is attached
  int group_ = -1;          // its child's process group, not reaped while attached
  int signal_ = SIGTERM;
  process_tree::Family* family_ = nullptr;  // what its child started, walked before the signal
};

struct Spec {
  // Program, arguments, working directory, environment and die_with_parent are
  // taken from here; the standard streams and the process group are run's.
  proc::Options command;
  // Standard input is the null device unless one of these is given.
  std::optional<std::string> input;        // these bytes, then the end of input
  std::function<void(int fd)> take_stdin;  // a pipe whose write end goes to the caller, who closes it
  // Called once the child runs, with its process id, before any line.
  std::function<void(int pid)> on_start;
  // Called for every line as it is read, on the calling thread, in the order
  // the lines arrive (each stream keeps its own order). Absent: both streams
  // are captured whole into the outcome instead.
  std::function<void(Stream, std::string_view)> on_line;

  std::optional<std::chrono::milliseconds> limit;  // then the ending, and timed_out
  std::shared_ptr<Stop> stop;
  int stop_signal = SIGTERM;                        // SIGKILL: a stop ends everything at once
  std::chrono::milliseconds end_grace = kEndGrace;  // after an ending's first signal, before SIGKILL
  std::chrono::milliseconds leftover_grace{500};    // after the child exited, for its output to close
};

struct Outcome {
  proc::ExitStatus status;
  bool stopped = false;    // a stop request reached the running child
  bool timed_out = false;  // the limit passed first
  bool cut_off = false;    // the output was still held open after the grace period
  std::string out, err;    // the captured streams (without on_line only)
  // Writing `input` failed: the system's error text ("" for a write that took no bytes).
  std::optional<std::string> input_error;
  // Waiting for the child failed: the system's error text. The status is then unknown.
  std::optional<std::string> wait_error;
};

// Starts the child and runs it to its end. The error is the system's text when
// it cannot be started; nothing has been called back then.
std::expected<Outcome, std::string> run(Spec spec);

// Ends every child that a run in this process has not reaped yet, and what it
// started (process_tree::end_all with kEndGrace). Safe in a signal handler;
// also done when the process exits normally.
void end_all();

// Children not reaped yet (tests look at them).
int running();

}  // namespace streamed_child
