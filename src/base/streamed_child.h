// A child process whose output is read while it runs: the one way this
// application runs a program that streams (agent turns, installers, sign-in
// programs, unattended agent runs).
//
// The child leads its own process group, so everything it starts can be ended
// with it. Its standard output and standard error are read as they come and
// handed on line by line (or captured whole), a time limit and a stop request
// end the whole group, and the child is reaped exactly once, by `run`, after
// every signal to its group has been sent: its process id (and so its group id)
// cannot belong to another process while anything here may signal it.
//
// Lines: a line feed ends a line, a carriage return right before it is dropped,
// and a last line without a line feed counts. Once a line of a stream is not
// valid UTF-8, no further line of that stream is handed on, but the stream is
// still read to its end so that the child never blocks on a full pipe.
//
// Leftovers: once the child itself has exited, processes it left behind may
// still hold its output open. They get a short grace period to finish; after it
// their group is killed and the output no longer waited for.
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

namespace streamed_child {

enum class Stream { Out, Err };

// A request to stop a run, which may come from any thread before or during the
// run. Stopping sends the run's stop signal to the child's whole group (at once
// when the child runs, else as soon as it starts), and SIGKILL when the child
// outlives the stop grace period.
class Stop {
 public:
  void request();
  bool requested() const;

 private:
  friend class Attachment;
  mutable std::mutex m_;
  bool requested_ = false;
  int wake_fd_ = -1;  // the running run's wake-up pipe, while one is attached
  int group_ = -1;    // its child's process group, not reaped while attached
  int signal_ = SIGTERM;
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

  std::optional<std::chrono::milliseconds> limit;  // then SIGKILL to the group, and timed_out
  std::shared_ptr<Stop> stop;
  int stop_signal = SIGTERM;
  std::chrono::milliseconds stop_grace{3000};     // after the stop signal, before SIGKILL
  std::chrono::milliseconds leftover_grace{500};  // after the child exited, for its output to close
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

// Kills the process group of every child that a run in this process has not
// reaped yet. Safe in a signal handler; also done when the process exits
// normally.
void end_all();

// Process groups of children not reaped yet (tests look at them).
int running();

}  // namespace streamed_child
