/*
 * Keeps the machine awake in two ways and switches launch at login. Holders of the sleep assertion
 * are counted by name in a set; when the set stops or starts being empty, set() queues an
 * operation, wakes the worker loop and waits until the worker has handled it. The worker alone
 * touches the child process, while the mutex guards the holders and the published pid. The system
 * switch goes straight to the platform layer, with its last known state cached in the App for a
 * listener.
 */
#include "core/power.h"

#include <signal.h>

#include "platform/autostart.h"
#include "platform/sleep.h"

namespace power {

bool read_keep_awake(const core::Context& ctx) { return platform::read_sleep_disabled(ctx.os); }

std::expected<void, std::string> apply_keep_awake(const core::Context& ctx, bool enabled) {
  return platform::apply_sleep_disabled(ctx.os, enabled);
}

KeepAwakeHolders::KeepAwakeHolders(platform::Os os) : os_(os) {
  worker_.start(
      [this](std::stop_token) {
        while (auto op = ops_.try_recv()) apply(*op);
        return tasks::Loop::kUntilWoken;
      },
      {},
      [this] {
        // Nothing queued from now on waits for a worker that is gone.
        ops_.close();
        while (auto op = ops_.try_recv()) op->done->set(false);
        end_child();
      });
}

void KeepAwakeHolders::set(const std::string& reason, bool on) {
  std::shared_ptr<tasks::OneShot<bool>> done;
  {
    std::lock_guard lk(m_);
    bool was_empty = holders_.empty();
    if (on) holders_.insert(reason);
    else holders_.erase(reason);
    // Only a change between empty and not empty matters: adding "a" starts the child, adding "b"
    // does nothing, removing "a" does nothing, and removing "b" ends it.
    if (was_empty != holders_.empty()) {
      // Queued under the lock so that starts and ends run in the order of the
      // changes that asked for them.
      done = std::make_shared<tasks::OneShot<bool>>();
      // After stop() the queue is closed and the send fails; dropping `done` keeps the caller from
      // waiting for an answer that would not come.
      if (!ops_.send(Op{!holders_.empty(), done})) done.reset();
    }
  }
  if (!done) return;
  worker_.wake();
  done->wait();
}

std::optional<int> KeepAwakeHolders::child_pid() const {
  std::lock_guard lk(m_);
  if (pid_ <= 0) return std::nullopt;
  return pid_;
}

void KeepAwakeHolders::apply(const Op& op) {
  if (!op.start) {
    end_child();
  } else if (!child_) {
    if (auto c = platform::start_sleep_assertion(os_)) {
      child_.emplace(std::move(*c));
      std::lock_guard lk(m_);
      pid_ = child_->pid();
    }
  }
  // Set even when the start failed, because set() waits for it; the value says that the operation
  // was handled, not that a child runs.
  op.done->set(true);
}

void KeepAwakeHolders::end_child() {
  if (!child_) return;
  {
    // The pid is withdrawn before the child is killed and reaped, so child_pid() does not hand out
    // a number the system may already have given to another process.
    std::lock_guard lk(m_);
    pid_ = -1;
  }
  child_->signal(SIGKILL);
  child_->wait();
  child_.reset();
}

namespace {

// The App's holders, made for its system on first use.
struct AppHolders {
  std::mutex m;
  std::unique_ptr<KeepAwakeHolders> holders;
  KeepAwakeHolders& of(const core::Context& ctx) {
    std::lock_guard lk(m);
    if (!holders) holders = std::make_unique<KeepAwakeHolders>(ctx.os);
    return *holders;
  }
  void stop() {
    // The pointer is taken under the lock, but the stop runs without it. The object itself stays,
    // so a later set() still finds it and returns at once.
    KeepAwakeHolders* h;
    {
      std::lock_guard lk(m);
      h = holders.get();
    }
    if (h) h->stop();
  }
};

}  // namespace

void keep_awake_set(core::App& app, const std::string& reason, bool on) {
  app.state<AppHolders>().of(app.ctx()).set(reason, on);
}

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
    // Copied so that it can run after the lock is released: a listener that calls
    // keep_awake_cached() takes this same mutex and would otherwise deadlock.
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
    // The cache changes only after the system accepted the switch, so a refused change leaves the
    // old state and calls no listener.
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
