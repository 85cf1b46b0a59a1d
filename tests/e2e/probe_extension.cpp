// Linked into the end-to-end build only (zudozudevu-e2e): a probe script that
// runs in the app document beside the real page, and the few commands it needs.
//
// The test talks to the probe in both directions without touching the page:
//   test -> probe: one JSON object per line on the application's standard
//                  input, delivered to the page as the event "e2e-command";
//   probe -> test: "E2E <name> <json>" lines on standard output (e2e_report).
// E2E_WATCH names an element the probe looks out for from the document's
// start (see probe.js). E2E_HOLD=1 makes the probe hold the page's own messages until the test sends
// {"op":"release"}, so the test can look at the first paint.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell_api.h"
#include "app/tray.h"
#include "base/json_util.h"
#include "base/tasks.h"
#include "core/dispatcher.h"
#include "draws.h"
#include "shell/bridge.h"

namespace {

std::string document_script() {
  std::ifstream f(ZZ_E2E_PROBE);
  std::stringstream ss;
  ss << f.rdbuf();
  if (!f || ss.str().empty()) {
    std::fprintf(stderr, "[e2e] cannot read the probe script %s\n", ZZ_E2E_PROBE);
    std::abort();
  }
  const char* hold = std::getenv("E2E_HOLD");
  ojson config = {{"hold", hold != nullptr && std::string(hold) == "1"}};
  // E2E_WATCH={"sel": ..., "text": ...}: the element the probe looks out for.
  if (const char* watch = std::getenv("E2E_WATCH")) {
    auto w = json_util::parse_strict(watch);
    if (w && w->is_object()) config["watch"] = *w;
  }
  // A block of its own: nothing of the probe leaks into the page's globals.
  return "{\nconst config = " + json_util::compact(config) + ";\n" + ss.str() + "\n}";
}

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// When each e2e_ping arrived. The page sends the next one as soon as the answer
// to the last one is in, so the time between two arrivals is one full round
// trip (native -> page -> native), measured with this clock's resolution rather
// than the page's coarse one.
struct Pings {
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> at;
};
Pings& pings() {
  static Pings p;
  return p;
}

// The updater asks the test's loopback HTTPS server, trusts the test's own
// certificate authority and key: E2E_UPDATE_ENDPOINT, E2E_UPDATE_CA and
// E2E_UPDATE_PUBKEY. Without them it is pointed at a closed loopback port, so a
// test build never asks the real update host.
void steer_updater(core::Context& c) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  std::string endpoint = env("E2E_UPDATE_ENDPOINT");
  c.update_endpoints = {endpoint.empty() ? "https://127.0.0.1:1/updates/{{target}}/latest.json" : endpoint};
  if (!env("E2E_UPDATE_PUBKEY").empty()) c.update_pubkey = env("E2E_UPDATE_PUBKEY");
  c.update_ca_file = env("E2E_UPDATE_CA");
  // Each run's own daemon port, so runs from other checkouts on this machine
  // never share a daemon (and its HOME's account and wallets).
  if (std::string port = env("E2E_DAEMON_PORT"); !port.empty()) c.corvane_serve_port = uint16_t(std::stoi(port));
}

void install(core::App& a, bridge::Bridge& b) {
  steer_updater(a.mutable_ctx());
  // The shell installs extensions once its web view exists, just before it
  // loads the page and shows the window: the start-up figures' "shell built".
  write_line("E2E native {\"built\":" +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()) +
             "}\n");
  // Answered by the real command, so the trip includes the dispatcher.
  b.add_command("e2e_ping", [](core::App& app, const json&, core::Resolver resolve) {
    {
      std::lock_guard lk(pings().m);
      pings().at.push_back(std::chrono::steady_clock::now());
    }
    if (!core::dispatch(app, "consent_version", json::object(), resolve))
      resolve(std::unexpected(std::string("no consent_version")));
  });
  // The median and mean time between arrivals so far, then starts afresh.
  b.add_command("e2e_ping_stats", [](core::App&, const json&, core::Resolver resolve) {
    std::vector<std::chrono::steady_clock::time_point> at;
    {
      std::lock_guard lk(pings().m);
      at.swap(pings().at);
    }
    std::vector<double> ms;
    for (size_t i = 1; i < at.size(); ++i)
      ms.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
    if (ms.empty()) return resolve(ojson{{"n", 0}});
    double sum = 0;
    for (double x : ms) sum += x;
    std::sort(ms.begin(), ms.end());
    resolve(ojson{{"n", ms.size()}, {"median_ms", ms[ms.size() / 2]}, {"mean_ms", sum / ms.size()}});
  });
  b.add_command("e2e_report", [](core::App&, const json& args, core::Resolver resolve) {
    write_line("E2E " + args.value("name", std::string("?")) + " " +
               json_util::compact(args.contains("data") ? args["data"] : json(nullptr)) + "\n");
    resolve(nullptr);
  });
  // Emits n events from a worker thread, as background work does.
  b.add_command("e2e_burst", [](core::App& app, const json& args, core::Resolver resolve) {
    int n = args.value("n", 0);
    tasks::spawn([&app, n, resolve] {
      for (int i = 0; i < n; ++i) app.emit("e2e-burst", ojson{{"i", i}});
      resolve(nullptr);
    });
  });
  // The tray's status line and counters as the tray module holds them.
  b.add_command("e2e_tray", [](core::App& app, const json&, core::Resolver resolve) {
    auto s = tray::snapshot(app);
    bool focused = false;
    if (auto* sh = app::shell(app)) focused = sh->main_has_focus();
    resolve(ojson{{"status", tray::status_line(s)},
                  {"title", tray::title(s)},
                  {"running", s.running},
                  {"unseen", s.unseen},
                  {"focused", focused}});
  });
  // The web view's draws since the last ask (see draws.h).
  e2e_draws::watch();
  b.add_command("e2e_draws", [](core::App&, const json&, core::Resolver resolve) {
    auto c = e2e_draws::take();
    resolve(ojson{{"draws", c.draws}, {"pixels", c.pixels}});
  });
  b.add_command("e2e_dropped", [&b](core::App&, const json&, core::Resolver resolve) { resolve(ojson(b.dropped())); });
  // The test's commands; the reader ends with standard input (a restarted
  // instance reads /dev/null).
  std::thread([&a] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto v = json_util::parse(line);
      if (!v || !v->is_object()) {
        std::fprintf(stderr, "[e2e] not a JSON object: %s\n", line.c_str());
        continue;
      }
      a.emit("e2e-command", ojson::parse(v->dump()));
    }
  }).detach();
}

const bool registered = bridge::register_extension({install, document_script()});

}  // namespace
