// Test driver: reads JSON lines {"id":N,"cmd":"name","args":{...}} on stdin, runs
// each through the real dispatcher, and prints one JSON object per line:
//   {"id":N,"ok":true,"value":...} / {"id":N,"ok":false,"error":"..."}
//   {"event":"name","payload":...} for every emitted event.
// Exits once stdin is closed and every answer has been printed.
// Options point the context's outside addresses at test servers:
//   --telegram-api-base=URL  --telegram-link-base=URL
// --commands prints every command the page can call, the application's and the
// shell's built-ins, with the argument keys each declares ({name: [keys]}, a key
// ending in "?" may be left out), and exits.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/startup.h"
#include "base/json_util.h"
#include "base/text.h"
#include "core/app.h"
#include "core/context.h"
#include "core/dispatcher.h"
#include "shell/builtins.h"

namespace {

std::mutex g_out;

void print_line(const ojson& v) {
  std::string s = json_util::compact(v);
  std::lock_guard lk(g_out);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingSink : public EventSink {
 public:
  void emit(const std::string& name, const ojson& payload) override {
    ojson o = ojson::object();
    o["event"] = name;
    o["payload"] = payload;
    print_line(o);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--commands") {
    ojson all = core::command_table().keys_json();
    for (auto& [name, keys] : builtins::commands()) all[name] = keys;
    print_line(all);
    return 0;
  }
  PrintingSink sink;
  core::Context ctx = app::production_context();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string_view opt) { return a.substr(opt.size()); };
    if (a.starts_with("--telegram-api-base=")) ctx.telegram_api_base = value("--telegram-api-base=");
    else if (a.starts_with("--telegram-link-base=")) ctx.telegram_link_base = value("--telegram-link-base=");
  }
  core::App application(std::move(ctx), sink);

  std::mutex m;
  std::condition_variable cv;
  int pending = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    bool too_deep = false;
    auto req = json_util::parse(line, &too_deep);
    if (!req || !req->is_object()) {
      ojson o = ojson::object();
      o["id"] = nullptr;
      o["ok"] = false;
      o["error"] = "bad request line";
      print_line(o);
      continue;
    }
    json id = req->contains("id") ? (*req)["id"] : json(nullptr);
    std::string cmd = json_util::str(*req, "cmd");
    json args = req->contains("args") ? (*req)["args"] : json::object();
    auto answer = [id](core::Result r) {
      ojson o = ojson::object();
      o["id"] = ojson(id);
      o["ok"] = r.has_value();
      if (r) o["value"] = *r;
      else o["error"] = r.error();
      print_line(o);
    };
    if (too_deep) {
      answer(std::unexpected("invalid request for command `" + text::shorten(cmd, core::kEchoChars) +
                             "`: " + json_util::too_deep_text()));
      continue;
    }
    {
      std::lock_guard lk(m);
      ++pending;
    }
    auto done = [&, answer](core::Result r) {
      answer(std::move(r));
      // Notified under the lock: once pending reaches 0 the main thread may
      // return and destroy the condition variable.
      std::lock_guard lk(m);
      --pending;
      cv.notify_all();
    };
    if (!core::dispatch(application, cmd, args, done)) done(std::unexpected(core::not_found_text(cmd)));
  }
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return pending == 0; });
  return 0;
}
