// Process start-up: the PATH the agent programs need, the context thread, the
// order in which the desktop shell is brought up, and the fatal exits.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.h"
#include "core/context.h"

namespace core {
class App;
}

namespace app {

using namespace std::chrono_literals;

// --- PATH

// The usual tool folders, in order, whether they exist or not. An empty home
// gives "/.bun/bin" and the like.
std::vector<std::string> fixed_tool_dirs(std::string_view home);
// The `bin` of every entry of <home>/.nvm/versions/node that has one, in
// descending byte order of the entry names (9.0.0 before 22.1.0 before 20.5.0).
std::vector<std::string> nvm_bin_dirs(std::string_view home);
// The new PATH: the probe's pieces, then the candidates, then the old PATH's
// pieces; empty pieces dropped, the first occurrence of an exact text kept.
std::string merge_path(std::string_view probe, const std::vector<std::string>& candidates, std::string_view old_path);
// Asks `<shell> -ilc 'echo $PATH'` for the login shell's PATH, waiting at most
// `limit`. "" when the shell is missing, fails, exits non-zero or is late (a late
// answer is dropped). The error is only for a probe thread that cannot start.
std::expected<std::string, std::string> probe_login_shell_path(const std::string& shell,
                                                               std::chrono::milliseconds limit);
// Sets PATH to the merged value. Runs before any other thread of the application.
void enrich_path_from_login_shell(std::chrono::milliseconds limit = 4s);

// --- the production context

// The host's layout (Context::for_host) with every subsystem's production
// settings filled in.
core::Context production_context();

// --- fatal exits and the context thread

inline constexpr int kFatalExit = 101;
// Writes the message as one line on standard error and ends the process with 101.
[[noreturn]] void fatal(std::string_view message);
// Runs `fn` on a thread with an 8 MiB stack and waits for it. A thread that
// cannot be created, or an exception out of `fn`, is fatal.
void run_on_context_thread(const std::function<void()>& fn);

// --- the run

// What start-up needs from the desktop shell.
class ShellDriver {
 public:
  virtual ~ShellDriver() = default;
  // When another instance runs already: asks it to show its window and returns
  // true, and this process ends.
  virtual bool hand_over_to_running_instance() = 0;
  // Builds the generated application context (configuration, window, permission
  // set, asset table). Runs on the context thread.
  virtual void build_context() = 0;
  // Where app.emit sends events.
  virtual EventSink& sink() = 0;
  // Builds the application and runs the event loop on this thread; `ready` is
  // called once when the loop is ready and the window "main" exists. Returns the
  // exit code, or why the application could not be built.
  virtual std::expected<int, std::string> run(core::App& app, std::function<void(core::App&)> ready) = 0;
};

// The whole life of the process, in order; never returns.
[[noreturn]] void run_with(ShellDriver& driver);
// The run of the real desktop shell; defined by the shell's library.
[[noreturn]] void run();

// The reopen request (a Dock click on macOS, a second launch on Linux): shows
// and focuses "main", reporting failures on standard error.
enum class RunEvent { Reopen, Other };
void on_run_event(core::App& app, RunEvent event);

}  // namespace app
