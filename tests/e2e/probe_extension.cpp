// Linked into the end-to-end build only (zudozudevu-e2e): a probe script that
// runs in the app document beside the real page, and the few commands it needs.
//
// The test talks to the probe in both directions without touching the page:
//   test -> probe: one JSON object per line on the application's standard
//                  input, delivered to the page as the event "e2e-command";
//   probe -> test: "E2E <name> <json>" lines on standard output (e2e_report).
// E2E_HOLD=1 makes the probe hold the page's own messages until the test sends
// {"op":"release"}, so the test can look at the first paint.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/tasks.h"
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
  // A block of its own: nothing of the probe leaks into the page's globals.
  return "{\nconst config = " + jsonx::compact(config) + ";\n" + ss.str() + "\n}";
}

void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void install(app::App& a, bridge::Bridge& b) {
  b.add_command("e2e_report", [](app::App&, const json& args, app::Resolver resolve) {
    write_line("E2E " + args.value("name", std::string("?")) + " " +
               jsonx::compact(args.contains("data") ? args["data"] : json(nullptr)) + "\n");
    resolve(nullptr);
  });
  // Emits n events from a worker thread, as background work does.
  b.add_command("e2e_burst", [](app::App& app, const json& args, app::Resolver resolve) {
    int n = args.value("n", 0);
    tasks::spawn([&app, n, resolve] {
      for (int i = 0; i < n; ++i) app.emit("e2e-burst", ojson{{"i", i}});
      resolve(nullptr);
    });
  });
  b.add_command("e2e_dropped", [&b](app::App&, const json&, app::Resolver resolve) {
    resolve(ojson(b.dropped()));
  });
  // The test's commands; the reader ends with standard input (a restarted
  // instance reads /dev/null).
  std::thread([&a] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto v = jsonx::parse(line);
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
