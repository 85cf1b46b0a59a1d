// Stands in for `codex app-server` in tests and benchmarks: JSON messages, one
// per line, on standard input and output, answered the way the real program
// answers the requests the application sends, or as a script says.
//
//   FAKE_APPSERVER_LOG     file that gets one line per message received:
//                          "<pid>\t<line as received>"
//   FAKE_APPSERVER_SCRIPT  JSON file: {"<method>": [action, ...]} or, for the
//                          n-th request of a method only, "<method>#<n>" (n from 1).
//                          A method with a script entry does only what it says.
//
// Actions, run in order:
//   {"result": V}     answer the request with V
//   {"error": V}      answer the request with the error member V
//   {"send": V}       write V as one line
//   {"raw": "text"}   write the text as one line, as it stands
//   {"stderr": "t"}   write t and a line end to standard error
//   {"sleep_ms": n}   wait n milliseconds (nothing is read meanwhile)
//   {"exit": code}    end the process now
//   {"default": true} what the fake does without a script (below)
//   {"command": {"seconds": n, "item": "id", "turn": "id"}}
//                     start a command (`sleep n`) in a session of its own, as
//                     the real program does, and announce it with item/started
//                     (a commandExecution whose processId is its process id,
//                     also appended as a line to FAKE_APPSERVER_COMMANDS)
// In "send", "raw" and "result" texts, {{id}} becomes the request id, {{thread}}
// the request's thread id (else the last thread started) and {{turn}} the turn
// id of the last turn/start (or the turnId of the request).
//
// Without a script: initialize answers like the real program and then sends a
// notification without a thread id; thread/start makes thread thr-N;
// thread/resume answers with the thread it was given; turn/start makes turn
// turn-N and streams one short answer ("Hello") up to turn/completed;
// turn/interrupt answers {} and completes the turn as "interrupted", leaving its
// commands running (as the real program does);
// thread/backgroundTerminals/terminate ends the command named by its processId
// and answers {"terminated": true}; other requests get a method-not-found
// error; lines that are not JSON get a log line. At start it writes one
// coloured log line to standard error, as the real program does on a pipe; at
// the end of its input, and on SIGTERM, it ends its commands and exits with 0;
// SIGKILL leaves them running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

json g_script = json::object();
std::map<std::string, int> g_calls;
int g_threads = 0, g_turns = 0, g_items = 0;
std::string g_thread, g_turn;
std::string g_log;
std::map<int, std::string> g_commands;  // running command: process id -> item id

void out_line(const std::string& s) {
  std::string line = s + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

std::string fill(std::string s, const json& id) {
  replace_all(s, "{{id}}", id.is_null() ? "null" : id.dump());
  replace_all(s, "{{thread}}", g_thread);
  replace_all(s, "{{turn}}", g_turn);
  return s;
}

json fill_json(const json& v, const json& id) { return json::parse(fill(v.dump(), id)); }

void respond(const json& id, const json& result) { out_line(json{{"id", id}, {"result", result}}.dump()); }

void notify(const std::string& method, const json& params) {
  out_line(json{{"method", method}, {"params", params}}.dump());
}

void end_commands() {
  for (auto& [pid, item] : g_commands) ::kill(pid, SIGTERM);
}

void start_command(const json& c) {
  int seconds = c.value("seconds", 30);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    std::string n = std::to_string(seconds);
    ::execlp("sleep", "sleep", n.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string item = c.value("item", "call-1");
  g_commands[pid] = item;
  if (const char* f = std::getenv("FAKE_APPSERVER_COMMANDS")) std::ofstream(f, std::ios::app) << pid << '\n';
  notify("item/started", {{"threadId", g_thread},
                          {"turnId", c.value("turn", g_turn)},
                          {"item",
                           {{"type", "commandExecution"},
                            {"id", item},
                            {"command", "/bin/bash -lc 'sleep " + std::to_string(seconds) + "'"},
                            {"processId", std::to_string(pid)},
                            {"status", "inProgress"}}}});
}

void terminate_command(const json& id, const json& params) {
  int pid = std::atoi(params.value("processId", std::string("0")).c_str());
  auto it = g_commands.find(pid);
  bool found = it != g_commands.end();
  if (found) {
    ::kill(pid, SIGTERM);
    notify("item/completed", {{"threadId", g_thread},
                              {"item", {{"type", "commandExecution"}, {"id", it->second}, {"status", "failed"}}}});
    g_commands.erase(it);
  }
  respond(id, {{"terminated", found}});
}

void run_default(const std::string& method, const json& id, const json& params) {
  if (method == "initialize") {
    respond(id, {{"userAgent", "zudozudevu/0.177.3 (Linux; x86_64) fake"},
                 {"codexHome", "/tmp/fake-codex-home"},
                 {"platformFamily", "unix"},
                 {"platformOs", "linux"}});
    notify("remoteControl/status/changed", {{"status", "disabled"}});
  } else if (method == "thread/start") {
    g_thread = "thr-" + std::to_string(++g_threads);
    respond(id, {{"thread", {{"id", g_thread}, {"preview", ""}}}});
  } else if (method == "thread/resume") {
    respond(id, {{"thread", {{"id", g_thread}}}});
  } else if (method == "turn/start") {
    g_turn = "turn-" + std::to_string(++g_turns);
    std::string item = "msg-" + std::to_string(++g_items);
    respond(id, {{"turn", {{"id", g_turn}, {"status", "inProgress"}, {"items", json::array()}}}});
    notify("turn/started", {{"threadId", g_thread}, {"turn", {{"id", g_turn}, {"status", "inProgress"}}}});
    notify(
        "item/started",
        {{"threadId", g_thread}, {"turnId", g_turn}, {"item", {{"type", "agentMessage"}, {"id", item}, {"text", ""}}}});
    notify("item/agentMessage/delta",
           {{"threadId", g_thread}, {"turnId", g_turn}, {"itemId", item}, {"delta", "Hello"}});
    notify("item/completed", {{"threadId", g_thread},
                              {"turnId", g_turn},
                              {"item", {{"type", "agentMessage"}, {"id", item}, {"text", "Hello"}}}});
    notify("turn/completed", {{"threadId", g_thread}, {"turn", {{"id", g_turn}, {"status", "completed"}}}});
  } else if (method == "thread/backgroundTerminals/terminate") {
    terminate_command(id, params);
  } else if (method == "turn/interrupt") {
    respond(id, json::object());
    notify("turn/completed", {{"threadId", g_thread}, {"turn", {{"id", g_turn}, {"status", "interrupted"}}}});
  } else if (!id.is_null()) {
    out_line(json{{"id", id}, {"error", {{"code", -32601}, {"message", "unknown method: " + method}}}}.dump());
  }
}

void run_actions(const json& actions, const std::string& method, const json& id, const json& params) {
  for (const auto& a : actions) {
    if (a.contains("result")) respond(id, fill_json(a["result"], id));
    else if (a.contains("error")) out_line(json{{"id", id}, {"error", fill_json(a["error"], id)}}.dump());
    else if (a.contains("send")) out_line(fill(a["send"].dump(), id));
    else if (a.contains("raw")) out_line(fill(a["raw"].get<std::string>(), id));
    else if (a.contains("stderr")) std::cerr << a["stderr"].get<std::string>() << std::endl;
    else if (a.contains("sleep_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(a["sleep_ms"].get<int>()));
    else if (a.contains("exit")) std::exit(a["exit"].get<int>());
    else if (a.contains("default")) run_default(method, id, params);
    else if (a.contains("command")) start_command(a["command"]);
  }
}

void log_line(const std::string& line) {
  if (g_log.empty()) return;
  std::ofstream f(g_log, std::ios::app);
  f << getpid() << '\t' << line << '\n';
}

}  // namespace

int main() {
  if (const char* p = std::getenv("FAKE_APPSERVER_LOG")) g_log = p;
  if (const char* p = std::getenv("FAKE_APPSERVER_SCRIPT")) {
    std::ifstream f(p);
    g_script = json::parse(f);
  }
  ::signal(SIGCHLD, SIG_IGN);  // ended commands are reaped by the system
  ::signal(SIGTERM, [](int) {
    end_commands();
    ::_exit(0);
  });
  std::cerr << "\x1b[2m2025-06-01T10:00:00.000000Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mcodex_app_server\x1b[0m: "
               "listening on stdio"
            << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    log_line(line);
    json m = json::parse(line, nullptr, false);
    if (m.is_discarded() || !m.is_object() || !m.contains("method") || !m["method"].is_string()) {
      std::cerr << "\x1b[31mERROR\x1b[0m failed to parse message: " << line << std::endl;
      continue;
    }
    std::string method = m["method"];
    json id = m.contains("id") ? m["id"] : json(nullptr);
    json params = m.contains("params") ? m["params"] : json::object();
    if (params.is_object()) {
      if (params.contains("threadId") && params["threadId"].is_string()) g_thread = params["threadId"];
      if (params.contains("turnId") && params["turnId"].is_string()) g_turn = params["turnId"];
    }
    int n = ++g_calls[method];
    std::string numbered = method + "#" + std::to_string(n);
    if (g_script.contains(numbered)) run_actions(g_script[numbered], method, id, params);
    else if (g_script.contains(method)) run_actions(g_script[method], method, id, params);
    else run_default(method, id, params);
  }
  end_commands();
  return 0;
}
