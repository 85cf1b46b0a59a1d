#include "core/power.h"

#include <signal.h>

#include <cstdlib>

#include "platform/autostart.h"
#include "platform/sleep.h"

namespace power {

bool read_keep_awake(const core::Context& ctx) { return platform::read_sleep_disabled(ctx.os); }

std::expected<void, std::string> apply_keep_awake(const core::Context& ctx, bool enabled) {
  return platform::apply_sleep_disabled(ctx.os, enabled);
}

KeepAwakeHolders::KeepAwakeHolders(platform::Os os) : os_(os), thread_([this] { worker(); }) {}

KeepAwakeHolders::~KeepAwakeHolders() {
  ops_.close();
  if (thread_.joinable()) thread_.join();
}

void KeepAwakeHolders::set(const std::string& reason, bool on) {
  std::shared_ptr<tasks::OneShot<bool>> done;
  {
    std::lock_guard lk(m_);
    bool was_empty = holders_.empty();
    if (on) holders_.insert(reason);
    else holders_.erase(reason);
    if (was_empty != holders_.empty()) {
      // Queued under the lock so that starts and ends run in the order of the
      // changes that asked for them.
      done = std::make_shared<tasks::OneShot<bool>>();
      ops_.send(Op{!holders_.empty(), done});
    }
  }
  if (done) done->wait();
}

std::optional<int> KeepAwakeHolders::child_pid() const {
  std::lock_guard lk(m_);
  if (pid_ <= 0) return std::nullopt;
  return pid_;
}

void KeepAwakeHolders::kill_child_now() {
  std::lock_guard lk(m_);
  // pid_ is cleared before the child is reaped, so this never hits a recycled pid.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

void KeepAwakeHolders::worker() {
  std::optional<proc::Child> child;
  auto end_child = [&] {
    if (!child) return;
    {
      std::lock_guard lk(m_);
      pid_ = -1;
    }
    child->signal(SIGKILL);
    child->wait();
    child.reset();
  };
  while (auto op = ops_.recv()) {
    if (op->start) {
      if (!child) {
        if (auto c = platform::start_sleep_assertion(os_)) {
          child.emplace(std::move(*c));
          std::lock_guard lk(m_);
          pid_ = child->pid();
        }
      }
    } else {
      end_child();
    }
    op->done->set(true);
  }
  end_child();
}

namespace {
KeepAwakeHolders& process_holders() {
  // Never dropped: the loops that hold it may run until the very end.
  static KeepAwakeHolders* ka = [] {
    auto* k = new KeepAwakeHolders(platform::host_os());
    std::atexit([] { process_holders().kill_child_now(); });
    return k;
  }();
  return *ka;
}
}  // namespace

void keep_awake_set(const std::string& reason, bool on) { process_holders().set(reason, on); }

namespace {
struct CachedSwitch {
  std::mutex m;
  bool on = false;
  std::function<void()> listener;
};
}  // namespace

bool keep_awake_cached(core::App& app) {
  auto& c = app.state<CachedSwitch>();
  std::lock_guard lk(c.m);
  return c.on;
}

void set_keep_awake_cached(core::App& app, bool on) {
  auto& c = app.state<CachedSwitch>();
  std::function<void()> listener;
  {
    std::lock_guard lk(c.m);
    c.on = on;
    listener = c.listener;
  }
  if (listener) listener();
}

void on_keep_awake_cached(core::App& app, std::function<void()> fn) {
  auto& c = app.state<CachedSwitch>();
  std::lock_guard lk(c.m);
  c.listener = std::move(fn);
}

std::expected<bool, std::string> get_launch_at_login(const core::Context& ctx) {
  return platform::autostart_enabled(ctx.os);
}

std::expected<void, std::string> set_launch_at_login(const core::Context& ctx, bool enabled) {
  return platform::set_autostart(ctx.os, ctx.exe_path, enabled);
}

void register_commands(core::CommandTable& t) {
  t.add("get_keep_awake", {},
        [](core::App& a, const core::Args&) -> core::Result { return ojson(read_keep_awake(a.ctx())); });
  t.add("set_keep_awake", {"enabled"}, [](core::App& a, const core::Args& args) -> core::Result {
    bool enabled = args.flag("enabled");
    if (auto r = apply_keep_awake(a.ctx(), enabled); !r) return std::unexpected(r.error());
    set_keep_awake_cached(a, enabled);
    return ojson(nullptr);
  });
  t.add_sync("get_launch_at_login", {}, [](core::App& a, const core::Args&) -> core::Result {
    auto r = get_launch_at_login(a.ctx());
    if (!r) return std::unexpected(r.error());
    return ojson(*r);
  });
  t.add_sync("set_launch_at_login", {"enabled"}, [](core::App& a, const core::Args& args) -> core::Result {
    bool enabled = args.flag("enabled");
    if (auto r = set_launch_at_login(a.ctx(), enabled); !r) return std::unexpected(r.error());
    return ojson(nullptr);
  });
}

}  // namespace power
