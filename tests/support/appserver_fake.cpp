#include "support/appserver_fake.h"

#include <signal.h>

#include <cerrno>
#include <fstream>

#include "support/wait.h"

namespace testenv {

fs::path appserver_fake_program() { return binary_dir() / "tests" / "fakes" / "codex-app-server"; }

AppServerFake::AppServerFake()
    : program_("FAKE_CODEX_APP_SERVER", appserver_fake_program().string()),
      log_(dir_.path() / "received.log"),
      log_env_("FAKE_APPSERVER_LOG", log_.string()),
      script_(dir_.path() / "script.json"),
      script_env_("FAKE_APPSERVER_SCRIPT", std::nullopt) {}

void AppServerFake::script(const json& s) {
  write(script_, s.dump());
  ::setenv("FAKE_APPSERVER_SCRIPT", script_.c_str(), 1);
}

// A log line is split at its first tab only, so "4711\t{...}" gives pid 4711 and tabs inside the
// message survive. A log that doesn't exist yet gives an empty list.
std::vector<AppServerFake::Received> AppServerFake::received() const {
  std::vector<Received> out;
  std::ifstream f(log_);
  std::string line;
  while (std::getline(f, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    Received r;
    r.pid = std::stoi(line.substr(0, tab));
    r.line = line.substr(tab + 1);
    r.message = json::parse(r.line, nullptr, false);
    if (r.message.is_discarded()) r.message = nullptr;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> AppServerFake::lines_of(int pid) const {
  std::vector<std::string> out;
  for (auto& r : received())
    if (r.pid == pid) out.push_back(r.line);
  return out;
}

std::vector<int> AppServerFake::pids() const {
  std::vector<int> out;
  for (auto& r : received())
    if (std::find(out.begin(), out.end(), r.pid) == out.end()) out.push_back(r.pid);
  return out;
}

// The old configuration is copied before the new one is set, so the destructor has it to put back.
ScopedAppServerConfig::ScopedAppServerConfig(backend::AppServerConfig config)
    : old_(backend::CodexAppServer::instance().config()) {
  backend::CodexAppServer::instance().set_config(std::move(config));
}

ScopedAppServerConfig::~ScopedAppServerConfig() { backend::CodexAppServer::instance().set_config(old_); }

backend::AppServerConfig quick_config(std::chrono::milliseconds limit) {
  backend::AppServerConfig c;
  c.initialize_timeout = limit;
  c.request_timeout = limit;
  return c;
}

// Signal 0 delivers nothing and only tests whether the pid exists. A process that has ended but
// not been reaped still counts as present.
bool process_gone(int pid, std::chrono::milliseconds limit) {
  return wait_until([pid] { return ::kill(pid, 0) < 0 && errno == ESRCH; }, limit);
}

}  // namespace testenv
