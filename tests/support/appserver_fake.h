// Helpers for tests and benchmarks that drive Codex turns over the scripted
// stand-in for `codex app-server` (tests/fakes/codex_app_server.cpp), reached as
// `codex app-server` through the fake `codex` on PATH.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "backend/codex.h"
#include "backend/codex_appserver.h"
#include "base/json.h"
#include "support/fake_agents.h"

namespace testenv {

// The built stand-in program.
fs::path appserver_fake_program();

// PATH with the fake `codex` whose `app-server` runs the stand-in, a message log
// and an optional script, for the scope. A script must be set before the
// process it is meant for starts (it is read at start).
class AppServerFake {
 public:
  AppServerFake();
  void script(const json& s);
  const fs::path& log_path() const { return log_; }

  struct Received {
    int pid = 0;
    std::string line;  // as the server received it
    json message;      // parsed (null when it was not JSON)
  };
  // Every message the stand-ins of this scope received, in order.
  std::vector<Received> received() const;
  // The lines one process received.
  std::vector<std::string> lines_of(int pid) const;
  // Distinct process ids, in order of their first message.
  std::vector<int> pids() const;

 private:
  TempDir dir_;
  FakePath path_{"codex"};
  ScopedEnv program_;
  fs::path log_;
  ScopedEnv log_env_;
  fs::path script_;
  ScopedEnv script_env_;
};

// Sets the process-wide client's configuration for the scope (ending its
// connection on the way in and out, so no test reuses another's process).
class ScopedAppServerConfig {
 public:
  explicit ScopedAppServerConfig(backend::AppServerConfig config);
  ~ScopedAppServerConfig();

 private:
  backend::AppServerConfig old_;
};

// Short limits for tests.
backend::AppServerConfig quick_config(std::chrono::milliseconds limit = std::chrono::seconds(5));

// True once the process is gone (waits up to `limit`).
bool process_gone(int pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Codex as a chat turn sees it when its app-server cannot be started: every
// turn runs the `codex exec` command line as a child.
struct CodexExecOnly : backend::Backend {
  std::string_view id() const override { return backend::CODEX.id(); }
  std::string_view label() const override { return backend::CODEX.label(); }
  proc::Options command(const std::string& p, const std::optional<std::string>& s, bool u) const override {
    return backend::CODEX.command(p, s, u);
  }
  std::unique_ptr<backend::EventParser> parser() const override { return backend::CODEX.parser(); }
  std::optional<std::string> extract_session_id(std::string_view out) const override {
    return backend::CODEX.extract_session_id(out);
  }
  std::optional<std::string> detect() const override { return std::nullopt; }
  bool auth_ok() const override { return false; }
  bool turn_succeeded(const proc::ExitStatus& status, bool saw_turn_complete) const override {
    return backend::CODEX.turn_succeeded(status, saw_turn_complete);
  }
};

}  // namespace testenv
