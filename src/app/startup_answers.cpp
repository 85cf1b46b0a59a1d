/*
 * Keeps one slot per command in the application's state, where whichever comes first, the answer
 * or the page's call, waits for the other. start() opens a slot before it dispatches the command,
 * arrived() fills the slot or serves the caller parked in it, and take() lets one call claim it.
 * Resolvers are called after the mutex is released, so they may come back into these functions.
 */
#include "app/startup_answers.h"

#include <map>
#include <mutex>
#include <optional>

namespace startup_answers {

namespace {

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An answer that comes first is kept in `result`; a caller that comes first is parked in
// `waiting`. `taken` stays true once a call has claimed the slot, which is how later calls are
// turned away.
struct Slot {
  std::optional<app::Result> result;
  std::chrono::steady_clock::time_point answered_at;
  app::Resolver waiting;
  bool taken = false;
  int64_t started_ms = 0;
  int64_t answered_ms = 0;
};

struct Answers {
  std::mutex m;
  std::map<std::string, Slot> slots;
};

void arrived(app::App& app, const std::string& command, app::Result r) {
  auto& a = app.state<Answers>();
  app::Resolver waiting;
  {
    std::lock_guard lk(a.m);
    auto& s = a.slots[command];
    if (s.waiting) waiting = std::move(s.waiting);
    else s.result = r;
    s.answered_at = std::chrono::steady_clock::now();
    s.answered_ms = wall_ms();
  }
  if (waiting) waiting(std::move(r));
}

}  // namespace

const std::vector<std::string>& commands() {
  static const std::vector<std::string> list{"check_corvane_cli", "list_backends", "check_corvane_auth"};
  return list;
}

void start(app::App& app) {
  auto& a = app.state<Answers>();
  for (const auto& c : commands()) {
    if (!app::command_table().find(c)) continue;
    {
      std::lock_guard lk(a.m);
      if (a.slots.contains(c)) continue;  // started once only
      a.slots[c].started_ms = wall_ms();
    }
    app::dispatch(app, c, json::object(), [&app, c](app::Result r) { arrived(app, c, std::move(r)); });
  }
}

bool take(app::App& app, const std::string& command, app::Resolver resolve,
          std::chrono::steady_clock::duration fresh_for) {
  auto& a = app.state<Answers>();
  std::optional<app::Result> ready;
  {
    std::lock_guard lk(a.m);
    auto it = a.slots.find(command);
    if (it == a.slots.end() || it->second.taken) return false;
    auto& s = it->second;
    // Age counts from the answer, not from the start: with the default 10s, an answer that came 11
    // s ago is refused, while a command still running is not too old.
    if (s.result && std::chrono::steady_clock::now() - s.answered_at > fresh_for) return false;
    s.taken = true;
    if (!s.result) {
      s.waiting = std::move(resolve);
      return true;
    }
    ready = std::move(s.result);
    s.result.reset();
  }
  resolve(std::move(*ready));
  return true;
}

std::vector<Asked> asked(app::App& app) {
  auto& a = app.state<Answers>();
  std::lock_guard lk(a.m);
  std::vector<Asked> out;
  for (const auto& [command, s] : a.slots) out.push_back({command, s.started_ms, s.answered_ms});
  return out;
}

}  // namespace startup_answers
