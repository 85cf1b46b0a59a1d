// Shared set-up for the tool-service tests: the fake Corvane CLI on a private
// PATH, its run log, an App with short time limits and a daemon port.
#pragma once
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/tasks.h"
#include "core/dispatcher.h"
#include "corvane/corvane_serve.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace corvane_test {

using testenv::closed_port;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline core::Context short_context() {
  core::Context c;
  c.corvane_serve_port = closed_port();
  c.corvane_version_timeout = 2s;
  c.corvane_which_timeout = 2s;
  // Long enough for a fake daemon on a loaded machine; a closed port answers at once anyway.
  c.corvane_health_timeout = 5s;
  c.corvane_request_timeout = 5s;
  c.corvane_prewarm_delay = 0ms;
  c.corvane_start_delay = 1ms;
  c.corvane_start_poll = 5ms;
  c.corvane_start_polls = 2;
  return c;
}

struct Env {
  testenv::TempDir bin;   // on PATH: corvane (the fake) and whatever a test adds
  testenv::TempDir exe;   // the executable's folder: empty unless a test puts the CLI there
  testenv::TempDir work;  // run log
  testenv::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  testenv::ScopedEnv log{"FAKE_CORVANE_LOG", (work.path() / "runs.log").string()};
  testenv::ScopedEnv out{"FAKE_CORVANE_STDOUT", std::nullopt};
  testenv::ScopedEnv err{"FAKE_CORVANE_STDERR", std::nullopt};
  testenv::ScopedEnv code{"FAKE_CORVANE_EXIT", std::nullopt};
  testenv::ScopedEnv delay{"FAKE_CORVANE_DELAY", std::nullopt};
  testenv::ScopedEnv version{"FAKE_CORVANE_VERSION", std::nullopt};
  testenv::RecordingSink sink;
  core::App app{[this] {
                  auto c = short_context();
                  c.exe_dir = exe.path();
                  return c;
                }(),
                sink};

  Env() {
    fs::create_symlink(testenv::fakes_dir() / "corvane", bin.path() / "corvane");
    corvane_serve::set_serve_marked_up(false);
  }
  ~Env() { EXPECT_TRUE(tasks::wait_idle(20s)) << "background tasks still running"; }

  core::Context& ctx() { return app.mutable_ctx(); }

  // Every CLI run so far, as argument lists.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(testenv::read(work.path() / "runs.log"));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      size_t start = 0, sep;
      while ((sep = line.find('\037', start)) != std::string::npos) {
        args.push_back(line.substr(start, sep - start));
        start = sep + 1;
      }
      out.push_back(args);
    }
    return out;
  }
  // Runs whose first argument is `first` ("--json" for tool runs, "serve"...).
  size_t runs_of(const std::string& first) const {
    size_t n = 0;
    for (auto& r : runs()) n += !r.empty() && r[0] == first;
    return n;
  }

  // Waits until `n` runs starting with `first` are logged (a started daemon
  // writes its line on its own time).
  bool wait_runs_of(const std::string& first, size_t n) const {
    return testenv::wait_until([&] { return runs_of(first) >= n; });
  }

  // Dispatches a command and waits for its answer.
  core::Result call(const std::string& name, json args) {
    auto done = std::make_shared<tasks::OneShot<core::Result>>();
    bool handled = core::dispatch(app, name, std::move(args), [done](core::Result r) { done->set(std::move(r)); });
    EXPECT_TRUE(handled) << name;
    if (!handled) return std::unexpected(std::string("not handled"));
    auto r = done->wait_for(30s);
    EXPECT_TRUE(r) << name << " never answered";
    return r ? *r : std::unexpected(std::string("no answer"));
  }
};

// A daemon whose health and tool answers the test sets.
struct FakeDaemon {
  std::mutex m;
  testenv::HttpResponse health{200, R"({"ok":true,"version":"1.94.0"})"};
  testenv::HttpResponse tool{200, R"({"ok":1})"};
  std::function<bool()> healthy_when;  // when set, health is 503 until it holds
  testenv::HttpServer server{[this](const testenv::HttpRequest& r) {
    std::lock_guard lk(m);
    if (r.path == "/health") {
      if (healthy_when && !healthy_when()) return testenv::HttpResponse{503, "{}"};
      return health;
    }
    return tool;
  }};
  void set_health(testenv::HttpResponse r) {
    std::lock_guard lk(m);
    health = std::move(r);
  }
  void set_tool(testenv::HttpResponse r) {
    std::lock_guard lk(m);
    tool = std::move(r);
  }
  void attach(core::Context& ctx) { ctx.corvane_serve_port = static_cast<uint16_t>(server.port()); }
  size_t tool_requests() {
    size_t n = 0;
    for (auto& r : server.requests()) n += r.path.starts_with("/api/tools/");
    return n;
  }
};

}  // namespace corvane_test
