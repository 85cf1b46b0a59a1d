// Keep-awake and launch at login.
//
// Two separate things keep agents running: the user's keep-awake switch, a system
// setting read and changed through the platform layer (it needs administrator
// rights and outlives the application), and the application's own sleep
// assertion, one child process that runs while any background service holds it.
#pragma once
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/process.h"
#include "base/tasks.h"
#include "core/dispatcher.h"
#include "platform/os.h"

namespace power {

// The system's keep-awake switch; false when it cannot be read.
bool read_keep_awake(const core::Context& ctx);
// Changes the switch (shows the system's administrator prompt).
std::expected<void, std::string> apply_keep_awake(const core::Context& ctx, bool enabled);

// Adds (on) or removes a named holder of the application's sleep assertion.
// The first holder starts the assertion child, the last one to leave ends it;
// repeated calls with the same arguments change nothing. Never fails: a child
// that cannot be started means no assertion, silently, until the holders empty
// and fill again.
void keep_awake_set(core::App& app, const std::string& reason, bool on);

// The holders and their assertion child, for one system. keep_awake_set uses the
// App's (made on first use, for the context's system, ended with the App); tests
// make their own.
class KeepAwakeHolders {
 public:
  explicit KeepAwakeHolders(platform::Os os);
  ~KeepAwakeHolders() { stop(); }
  KeepAwakeHolders(const KeepAwakeHolders&) = delete;
  KeepAwakeHolders& operator=(const KeepAwakeHolders&) = delete;

  // Returns once the child has been started or ended (at once after stop()).
  void set(const std::string& reason, bool on);
  // The running assertion child's pid.
  std::optional<int> child_pid() const;
  // Ends the child; later changes of the holders start none.
  void stop() { worker_.stop(); }

 private:
  struct Op {
    bool start;
    std::shared_ptr<tasks::OneShot<bool>> done;
  };
  void apply(const Op& op);
  void end_child();

  platform::Os os_;
  mutable std::mutex m_;  // holders_ and pid_; never held across a start or a wait
  std::set<std::string> holders_;
  int pid_ = -1;
  tasks::Channel<Op> ops_;
  std::optional<proc::Child> child_;  // the worker's own
  // The child is started and ended by one long-lived loop: on Linux the kernel
  // ends it when the thread that started it ends, which must mean the process.
  tasks::Loop worker_;
};

// The keep-awake switch as this application last read or set it (the tray's
// check mark shows it). Setting it calls the listener, if one is installed.
bool keep_awake_cached(core::App& app);
void set_keep_awake_cached(core::App& app, bool on);
// One listener for changes of the cached switch (the tray refreshes its menu);
// it is called without any lock held.
void on_keep_awake_cached(core::App& app, std::function<void()> fn);

// Launch at login: whether it is on, and switching it. Errors are the platform's
// message texts.
std::expected<bool, std::string> get_launch_at_login(const core::Context& ctx);
std::expected<void, std::string> set_launch_at_login(const core::Context& ctx, bool enabled);

void register_commands(core::CommandTable& t);

}  // namespace power
