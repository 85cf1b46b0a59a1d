// Client of the Corvane CLI's local daemon ("cv serve"): health and version
// checks, start-up on demand (one at a time), and tool requests.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/context.h"

namespace corvane_serve {

// The daemon's parsed health answer.
struct HealthInfo {
  std::string version;
  std::optional<uint32_t> pid;
  std::optional<std::string> tools_path;
};

// Oldest daemon version that serves tools under /api/tools.
inline constexpr uint32_t kMinMajor = 1, kMinMinor = 93, kMinPatch = 1;

// "http://127.0.0.1:8787" from the context.
std::string serve_base(const core::Context& ctx);

// GET /health within the health time limit; nothing unless the answer is 2xx JSON
// with `ok` true and a text `version`.
std::optional<HealthInfo> probe_health(const core::Context& ctx);
bool daemon_compatible(const HealthInfo& info);
// The owners (uids) of the TCP sockets listening on `port` at a loopback or
// wildcard address: from the kernel's socket diagnostics (listening sockets
// only, whatever the number of connections), else from its socket tables in
// /proc. Nothing where neither can be read, so the check below then lets every
// listener pass.
std::optional<std::vector<unsigned>> loopback_listener_uids(uint16_t port);
// The two readings on their own.
std::optional<std::vector<unsigned>> listener_uids_from_diag(uint16_t port);
std::optional<std::vector<unsigned>> listener_uids_from_tables(uint16_t port);
// False when some other user's program listens on the daemon's port: the port is
// fixed, so any local user could take it first and receive our tool requests.
bool listener_is_ours(const core::Context& ctx);

// Whether a compatible daemon answers. Keeps the up flag current and ends a
// stale incompatible daemon that names its pid.
bool serve_healthy(const core::Context& ctx);

// The health answer is unauthenticated, so a pid from it is signalled only when
// it is positive, not this process, and a `corvane` (or `cv`) process of the
// current user.
bool may_signal_stale_pid(uint32_t pid);
// Asks a stale daemon to end (SIGTERM) when may_signal_stale_pid allows it.
void kill_stale_serve(uint32_t pid);

// Returns once a compatible daemon answers or the attempt to start one is given
// up. Start-ups are made one at a time; the started daemon outlives us.
void ensure_cv_serve(const core::Context& ctx);

// A failed tool request. `not_sent` is true only when the request provably never
// reached a daemon (the connection was refused or the address did not resolve),
// which is what makes a repeat of a state-changing tool safe.
struct ServeError {
  std::string text;
  bool not_sent = false;
};

// POST /api/tools/{tool} with the parameters (an empty object for null).
std::expected<ojson, ServeError> call_serve(const core::Context& ctx, const std::string& tool, const json& params);
// call_serve, and when the daemon seems down (not marked up, unreachable or 404),
// ensure_cv_serve and one more call_serve.
std::expected<ojson, std::string> call_serve_with_ensure(const core::Context& ctx, const std::string& tool,
                                                         const json& params);

// True while the last health probe found a compatible daemon and no tool request
// has since been answered with 404. Shared by the whole process.
bool serve_marked_up();
void set_serve_marked_up(bool up);

}  // namespace corvane_serve
