// The application context: folders, base addresses and time limits in one place.
// Production fills it from constants and the environment; tests fill it with
// temporary folders, loopback addresses and short limits. Each subsystem keeps its
// own section: below, or as a struct of its own (see section()).
#pragma once
#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/tasks.h"
#include "platform/os.h"

namespace core {

using namespace std::chrono_literals;

struct Context {
  // What time it is for every loop, pause and time limit (tests set a manual clock).
  tasks::Clock clock;

  // A subsystem's own section: a struct declared in the subsystem's header
  // whose defaults are its production values or are completed by the
  // subsystem's production function; tests set their own. A section never set
  // reads as its defaults. Sections are set before the context is shared.
  template <class T>
  const T& section() const {
    auto it = sections_.find(typeid(T));
    if (it == sections_.end()) {
      static const T defaults{};
      return defaults;
    }
    return *std::any_cast<T>(&it->second);
  }
  template <class T>
  T& section() {
    auto& slot = sections_[typeid(T)];
    if (!slot.has_value()) slot = T{};
    return *std::any_cast<T>(&slot);
  }

  // --- application layout
  platform::Os os = platform::host_os();              // whose platform strategies to follow
  std::filesystem::path exe_path;                     // the running executable (launch at login starts it)
  std::filesystem::path exe_dir;                      // folder of the running executable
  std::filesystem::path resource_dir;                 // shipped skills, artifacts; empty when unresolvable
  std::optional<std::filesystem::path> app_data_dir;  // per-user application data folder, when resolvable

  // --- chat turns and sessions

  // --- tool service
  // The Corvane CLI's local daemon ("cv serve") and how long we wait on it.
  std::string corvane_serve_host = "127.0.0.1";
  uint16_t corvane_serve_port = 8787;
  std::chrono::milliseconds corvane_version_timeout = 5s;    // `corvane --version` in the CLI check
  std::chrono::milliseconds corvane_which_timeout = 2s;      // `which corvane` in the CLI check
  std::chrono::milliseconds corvane_health_timeout = 400ms;  // one health probe of the daemon
  std::chrono::milliseconds corvane_request_timeout = 360s;  // one tool request to the daemon
  std::chrono::milliseconds corvane_start_delay = 150ms;     // pause before starting the daemon
  // The CLI check's warm-up starts the daemon this long after the check: the
  // page's first screen draws meanwhile (a tool call that finds no daemon
  // sooner starts it itself).
  std::chrono::milliseconds corvane_prewarm_delay = 2000ms;
  std::chrono::milliseconds corvane_start_poll = 200ms;  // between health probes after a start
  int corvane_start_polls = 25;                          // probes before giving up on a start
  // The maker's agent service (account sign-in) when CORVANE_BASE_URL is not set.
  std::string corvane_agent_base_url = "https://agents.corvane.com";

  // --- automations
  std::chrono::milliseconds automation_run_limit = 600s;  // one unattended agent run
  std::chrono::milliseconds automation_tick = 60s;        // between two scheduler ticks

  // --- telegram
  // Telegram's Bot API (every request address is this, "/bot", the token, "/" and
  // the method) and the base of its public links to a bot.
  std::string telegram_api_base = "https://api.telegram.org";
  std::string telegram_link_base = "https://t.me";
  // Total limit of one request on each of the bridge's clients.
  std::chrono::milliseconds telegram_loop_limit = 60s;      // the polling loop's
  std::chrono::milliseconds telegram_message_limit = 30s;   // a message task's
  std::chrono::milliseconds telegram_identity_limit = 10s;  // getMe
  // The polling loop's pauses: idle, after a transport failure, after a refusal.
  std::chrono::milliseconds telegram_idle_wait = 10s;
  std::chrono::milliseconds telegram_network_wait = 5s;
  std::chrono::milliseconds telegram_rejected_wait = 30s;
  std::chrono::milliseconds telegram_typing_interval = 4s;  // between typing indicators
  std::chrono::seconds telegram_stale_age = 120s;           // older messages are skipped
  std::chrono::seconds telegram_code_lifetime = 600s;       // of a pairing code

  // --- updater
  // Where releases are announced ("{{target}}" stands for update_target), the
  // minisign public key (Base64 of the key file) that must have signed them and
  // the running version, which an update must be newer than.
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;
  std::string update_version;
  std::string update_target;       // "linux" / "darwin"
  std::string update_arch;         // "x86_64" / "aarch64"
  std::string update_bundle_kind;  // third part of a manifest's platform key: "folder" / "app"
  // The folder an update replaces as a whole (the application folder, or the
  // macOS bundle) and whether this is a development build run from its build
  // tree, which is never replaced.
  std::filesystem::path update_app_dir;
  bool update_from_build_tree = false;
  std::string update_ca_file;                  // PEM file trusted instead of the system's CAs (tests)
  uint64_t update_size_limit = 1024ull << 20;  // the largest archive accepted
  std::chrono::milliseconds update_check_limit = 30s;
  std::chrono::milliseconds update_download_limit = 60min;

  // The running executable's layout on this machine, with the defaults above.
  // The composition root completes it into the production context
  // (app::production_context), where the subsystems fill in their own sections.
  static Context for_host();

 private:
  std::unordered_map<std::type_index, std::any> sections_;
};

}  // namespace core
