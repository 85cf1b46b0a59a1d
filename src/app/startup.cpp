#include "app/startup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "app/setup.h"
#include "app/shell_api.h"
#include "app/tray.h"
#include "backend/install.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/process_tree.h"
#include "base/streamed_child.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/app.h"
#include "core/context.h"
#include "update/updater.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// An unset variable, or one that is not valid UTF-8, counts as missing.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

void split_into(std::string_view s, std::vector<std::string_view>& out) {
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(':', start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

[[noreturn]] void exit_now(int code) {
  // Agent turns, unattended runs, installers and logins end with the application.
  streamed_child::end_all();
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached tasks may still run: skip static destructors they could still use.
  ::_exit(code);
}

// A signal that ends the application ends its streamed children first, then
// takes its default course (a crash still dumps core). Children that a crash
// leaves anyway get the parent-death signal.
void end_children_then_die(int sig) {
  streamed_child::end_all();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void end_children_on_fatal_signals() {
  struct sigaction sa {};
  sa.sa_handler = end_children_then_die;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    struct sigaction old {};
    // A signal the parent chose to ignore stays ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

std::vector<std::string> fixed_tool_dirs(std::string_view home) {
  std::string h(home);
  return {"/opt/homebrew/bin", "/usr/local/bin", h + "/.bun/bin", h + "/.npm-global/bin", h + "/.local/bin"};
}

std::vector<std::string> nvm_bin_dirs(std::string_view home) {
  fs::path root = std::string(home) + "/.nvm/versions/node";
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (fs::exists(it->path() / "bin", ec2)) names.push_back(it->path().filename().string());
  }
  // Byte order of the entry names, highest first: not version order.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return b < a; });
  std::vector<std::string> out;
  for (auto& n : names) out.push_back(text::utf8_lossy((root / n / "bin").string()));
  return out;
}

std::string merge_path(std::string_view probe, const std::vector<std::string>& candidates, std::string_view old_path) {
  std::vector<std::string_view> pieces;
  split_into(probe, pieces);
  for (auto& c : candidates) pieces.push_back(c);
  split_into(old_path, pieces);
  std::unordered_set<std::string_view> seen;
  std::string out;
  for (auto p : pieces) {
    if (p.empty() || !seen.insert(p).second) continue;
    if (!out.empty()) out += ':';
    out += p;
  }
  return out;
}

std::expected<std::string, std::string> probe_login_shell_path(const std::string& shell,
                                                               std::chrono::milliseconds limit) {
  auto answer = std::make_shared<tasks::OneShot<std::string>>();
  try {
    tasks::spawn([shell, answer, limit] {
      proc::Options o;
      o.argv = {shell, "-ilc", "echo $PATH"};
      o.in = proc::Stdio::Null;
      // Its own session: an interactive shell must not take over the terminal
      // the application was started from.
      o.new_session = true;
      // Ended at the limit with what it started: a late answer is dropped anyway.
      auto r = proc::run(o, limit);
      if (r && r->status.success()) answer->set(std::string(text::trim(text::utf8_lossy(r->out))));
      else answer->set("");
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("unable to start the login-shell probe: ") + e.what());
  }
  return answer->wait_for(limit).value_or("");
}

void enrich_path_from_login_shell(std::chrono::milliseconds limit) {
  std::string home = env_text("HOME").value_or("");
  std::string shell = env_text("SHELL").value_or("/bin/bash");
  auto probe = probe_login_shell_path(shell, limit);
  if (!probe) fatal(probe.error());
  auto candidates = fixed_tool_dirs(home);
  for (auto& d : nvm_bin_dirs(home)) candidates.push_back(d);
  std::string old_path = env_text("PATH").value_or("");
  std::string merged = merge_path(*probe, candidates, old_path);
  proc::set_env("PATH", merged);
}

void fatal(std::string_view message) {
  logging::raw(std::string(message) + "\n");
  exit_now(kFatalExit);
}

void run_on_context_thread(const std::function<void()>& fn) {
  struct Job {
    const std::function<void()>* fn;
    std::string error;
    bool failed = false;
  } job{&fn, "", false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t tid;
  bool ok = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) == 0 && pthread_create(
                                                                          &tid, &attr,
                                                                          [](void* p) -> void* {
                                                                            auto* j = static_cast<Job*>(p);
                                                                            try {
                                                                              (*j->fn)();
                                                                            } catch (const std::exception& e) {
                                                                              j->failed = true;
                                                                              j->error = e.what();
                                                                            } catch (...) {
                                                                              j->failed = true;
                                                                              j->error = "unknown error";
                                                                            }
                                                                            return nullptr;
                                                                          },
                                                                          &job) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) fatal("unable to create thread with 8MiB stack");
  pthread_join(tid, nullptr);
  if (job.failed) fatal("the generated application context panicked during creation: " + job.error);
}

core::Context production_context() {
  core::Context c = core::Context::for_host();
  install::fill_production_context(c);
  updater::fill_production_context(c);
  return c;
}

void on_run_event(core::App& app, RunEvent event) {
  if (event != RunEvent::Reopen) return;
  auto* sh = shell(app);
  if (!sh || !sh->has_main_window()) return;
  if (auto r = sh->show_main(); !r) logging::line("reopen.show", r.error());
  if (auto r = sh->focus_main(); !r) logging::line("reopen.set_focus", r.error());
}

void run_with(ShellDriver& driver) {
  if (driver.hand_over_to_running_instance()) exit_now(0);
  end_children_on_fatal_signals();
  // What an agent orphans is re-parented here, not to init, so its turn or run can still end it.
  process_tree::become_subreaper();
  enrich_path_from_login_shell();
  run_on_context_thread([&] { driver.build_context(); });

  auto application = std::make_unique<core::App>(production_context(), driver.sink());
  // Managed states are made before any command can run, so every command finds them.
  application->state<tray::TrayStatus>();

  auto code = driver.run(*application, [](core::App& a) {
    if (auto r = setup::run(a); !r) fatal("Failed to setup app: " + r.error());
  });
  if (!code) fatal("failed to build the application: " + code.error());
  exit_now(*code);
}

}  // namespace app
