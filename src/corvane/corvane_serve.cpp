/*
 * Finds, starts and calls the local daemon that answers tool calls over HTTP. Before the port is
 * used, the kernel is asked which users listen on it, and a listener of another user rules the
 * daemon out. A health probe then decides whether the version fits, and its result is kept in one
 * process-wide flag that callers read as a hint. Start-up runs under a lock and polls the same
 * health check. A tool call checks the port owner again, and its error tells the caller whether
 * the request was ever sent.
 */
#include "corvane/corvane_serve.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/http.h"
#include "base/json_util.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/text.h"
#include "corvane/corvane.h"

namespace corvane_serve {

namespace {

// The last known state, not a promise: the daemon may have ended since. Health checks set or clear
// it, and call_serve clears it on a foreign listener or a 404.
std::atomic<bool> g_marked_up{false};
// Guards no data: it makes start-ups of the daemon one at a time, so it is held
// across the start and the probes that follow it.
std::mutex g_ensure_lock;

const char* kTag = "cv serve";

// An unsigned 32-bit decimal with one optional leading '+', nothing else.
std::optional<uint32_t> parse_u32(std::string_view s) {
  // from_chars accepts no '+', so "+5" gives 5 while "++5" fails. For an unsigned type it takes no
  // '-' either.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both tests are needed: ec catches overflow such as 4294967296, and the pointer catches
  // trailing text such as "12a".
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string quoted_or_none(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }

}  // namespace

bool serve_marked_up() { return g_marked_up.load(); }
void set_serve_marked_up(bool up) { g_marked_up.store(up); }

std::string serve_base(const core::Context& ctx) {
  return "http://" + ctx.corvane_serve_host + ":" + std::to_string(ctx.corvane_serve_port);
}

// Gives a result only for a successful answer holding `"ok": true` and a string version. A refused
// connection, a timeout and an unrelated server's reply all look alike to the caller: no daemon.
std::optional<HealthInfo> probe_health(const core::Context& ctx) {
  http::Request req;
  req.url = serve_base(ctx) + "/health";
  req.timeout = ctx.corvane_health_timeout;
  req.connect_timeout = ctx.corvane_health_timeout;
  // The answer must come from the probed port itself, since its version and pid are used to judge
  // and perhaps signal that daemon.
  req.follow_redirects = false;
  auto resp = http::send(req);
  if (!resp || !resp->ok()) return std::nullopt;
  auto body = json_util::parse(resp->body);
  if (!body || !body->is_object()) return std::nullopt;
  auto ok = body->find("ok");
  auto version = body->find("version");
  if (ok == body->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  if (version == body->end() || !version->is_string()) return std::nullopt;
  HealthInfo info;
  info.version = version->get<std::string>();
  if (auto pid = body->find("pid"); pid != body->end()) {
    // Negative and fractional numbers count as no pid.
    if (pid->is_number_unsigned()) info.pid = static_cast<uint32_t>(pid->get<uint64_t>());
    else if (pid->is_number_integer() && pid->get<int64_t>() >= 0)
      info.pid = static_cast<uint32_t>(pid->get<int64_t>());
  }
  if (auto tp = body->find("toolsPath"); tp != body->end() && tp->is_string()) info.tools_path = tp->get<std::string>();
  return info;
}

bool daemon_compatible(const HealthInfo& info) {
  // A reported tools path settles the matter alone, whatever the version says. The version is
  // compared only when the path is absent.
  if (info.tools_path) return *info.tools_path == "/api/tools";
  std::string_view v = text::trim(info.version);
  while (v.starts_with('v')) v.remove_prefix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = v.find('.', start);
    parts.push_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "v1.4.2-beta" splits into "1", "4" and "2-beta", and "1.4" is enough with patch 0, but a lone
  // "1" is refused. Parts after the third are ignored.
  if (parts.size() < 2) return false;
  auto major = parse_u32(parts[0]);
  auto minor = parse_u32(parts[1]);
  if (!major || !minor) return false;
  uint32_t patch = 0;
  if (parts.size() > 2) {
    std::string_view p = parts[2];
    size_t n = 0;
    while (n < p.size() && p[n] >= '0' && p[n] <= '9') ++n;
    // Only the leading digits count, so "2-beta" is patch 2. No digits, or a number too large for
    // 32 bits, leave patch 0.
    if (n > 0) patch = parse_u32(p.substr(0, n)).value_or(0);
  }
  // Tuples compare from the left, so a higher minor wins whatever the patch: 1.5.0 is above 1.4.9.
  return std::tuple(*major, *minor, patch) >= std::tuple(kMinMajor, kMinMinor, kMinPatch);
}

// An empty list means that no matching listener was found; nullopt means that neither table could
// be opened. A port may appear more than once, for instance once per address family.
std::optional<std::vector<unsigned>> listener_uids_from_tables(uint16_t port) {
  std::vector<unsigned> uids;
  bool read_any = false;
  for (const char* table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(table_path);
    if (!table) continue;
    read_any = true;
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
      char slot[16], local[64], remote[64], state[8];
      unsigned uid = 0;
      char queues[40], timer[40], retr[16];
      // The owner's uid is the eighth column, so the seven before it are read only to reach it.
      // Each width is one less than its buffer, leaving room for the terminator. A line that does
      // not yield all eight fields is skipped.
      if (std::sscanf(line.c_str(), "%15s %63s %63s %7s %39s %39s %15s %u", slot, local, remote, state, queues, timer,
                      retr, &uid) != 8)
        continue;
      if (std::string_view(state) != "0A") continue;  // LISTEN
      std::string_view addr(local);
      auto colon = addr.rfind(':');
      if (colon == std::string_view::npos) continue;
      unsigned local_port = 0;
      auto hex = addr.substr(colon + 1);
      // The port is printed in hexadecimal after the last colon: 8080 appears as 1F90.
      if (std::from_chars(hex.data(), hex.data() + hex.size(), local_port, 16).ec != std::errc() || local_port != port)
        continue;
      addr = addr.substr(0, colon);
      // The kernel prints addresses as 32-bit words in host order: on a
      // little-endian machine 127.0.0.1 reads 0100007F and ::1 ends 01000000.
      bool wildcard = addr.find_first_not_of('0') == std::string_view::npos;
      bool v4_loopback = addr.size() == 8 && addr.ends_with("7F");
      bool v6_loopback = addr == "00000000000000000000000001000000";
      bool v4_mapped_loopback =
          addr.size() == 32 && addr.starts_with("0000000000000000FFFF0000") && addr.ends_with("7F");
      if (wildcard || v4_loopback || v6_loopback || v4_mapped_loopback) uids.push_back(uid);
    }
  }
  if (!read_any) return std::nullopt;
  return uids;
}

namespace {

// A loopback or wildcard address, as the kernel's socket diagnostics give it
// (network byte order): 0.0.0.0, 127/8, ::, ::1 and ::ffff:127/104.
bool local_or_any(uint8_t family, const uint32_t (&addr)[4]) {
  if (family == AF_INET) {
    uint32_t a = ntohl(addr[0]);
    return a == 0 || (a >> 24) == 127;
  }
  bool head_zero = addr[0] == 0 && addr[1] == 0;
  // The first three words are zero for both :: and ::1; the last is then 0 or 1.
  if (head_zero && addr[2] == 0 && (addr[3] == 0 || ntohl(addr[3]) == 1)) return true;
  return head_zero && ntohl(addr[2]) == 0xffff && (ntohl(addr[3]) >> 24) == 127;
}

// Sends one dump request for the family's listening TCP sockets and collects
// the owners of those on `port`; false when the kernel did not answer it.
bool diag_dump(int fd, uint8_t family, uint16_t port, std::vector<unsigned>& uids) {
  struct {
    nlmsghdr nh;
    inet_diag_req_v2 req;
  } msg{};
  // The length covers the netlink header and the request behind it, as the kernel expects.
  msg.nh.nlmsg_len = sizeof msg;
  msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.req.sdiag_family = family;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = 1u << 10;  // TCP_LISTEN only
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
  // The buffer is read through nlmsghdr pointers, so it needs that type's alignment.
  alignas(nlmsghdr) char buf[16384];
  // A dump may arrive in several datagrams, each holding several messages. Only NLMSG_DONE proves
  // the list complete; a failed or empty receive makes the whole dump count as unanswered.
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      // The length is checked before the payload is read as an inet_diag_msg.
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(m->id.idiag_sport) == port && local_or_any(m->idiag_family, m->id.idiag_src))
        uids.push_back(m->idiag_uid);
    }
  }
}

}  // namespace

// Both families must answer, because a daemon port can be held by an IPv4 or an IPv6 socket. If
// either dump fails, the uids gathered so far are dropped and the caller turns to the tables
// instead of trusting half a list.
std::optional<std::vector<unsigned>> listener_uids_from_diag(uint16_t port) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  std::vector<unsigned> uids;
  bool ok = diag_dump(fd, AF_INET, port, uids) && diag_dump(fd, AF_INET6, port, uids);
  ::close(fd);
  if (!ok) return std::nullopt;
  return uids;
}

std::optional<std::vector<unsigned>> loopback_listener_uids(uint16_t port) {
  // The kernel's socket diagnostics hand over the listening sockets alone;
  // the tables in /proc list every connection of the machine, which a busy
  // one has by the thousand, and are read only where the diagnostics fail.
  if (auto uids = listener_uids_from_diag(port)) return uids;
  return listener_uids_from_tables(port);
}

// Refuses only when a listener is known to belong to another uid; one such listener is enough even
// if ours is there too. An empty list passes, since the port is then free for our daemon, and so
// does an unknown owner. Root counts as another user unless this process runs as root.
bool listener_is_ours(const core::Context& ctx) {
  auto uids = loopback_listener_uids(ctx.corvane_serve_port);
  if (!uids) return true;
  const unsigned me = ::getuid();
  for (unsigned uid : *uids) {
    if (uid != me) {
      logging::line(kTag, "not using the daemon port :" + std::to_string(ctx.corvane_serve_port) +
                              ": a program of another user (uid " + std::to_string(uid) + ") listens on it");
      return false;
    }
  }
  return true;
}

// More than a query: every path updates the flag, and an incompatible daemon that reports its pid
// is asked to end. The owner is checked before the probe, so another user's program is neither
// contacted nor believed.
bool serve_healthy(const core::Context& ctx) {
  if (!listener_is_ours(ctx)) {
    set_serve_marked_up(false);
    return false;
  }
  auto info = probe_health(ctx);
  if (!info) {
    set_serve_marked_up(false);
    return false;
  }
  if (daemon_compatible(*info)) {
    set_serve_marked_up(true);
    return true;
  }
  logging::line(kTag, "ignoring incompatible daemon v" + info->version + " toolsPath=" +
                          quoted_or_none(info->tools_path) + " on :" + std::to_string(ctx.corvane_serve_port));
  if (info->pid) kill_stale_serve(*info->pid);
  set_serve_marked_up(false);
  return false;
}

namespace {
// The program names a process must match before it is signalled, shared by the trial signal and
// the real one.
const proc::Meant kCorvane{.programs = {"corvane", "cv"}};
}  // namespace

bool may_signal_stale_pid(uint32_t pid) {
  // Signal 0 asks only whether the process may be signalled.
  return pid <= static_cast<uint32_t>(INT32_MAX) &&
         proc::signal_if_ours(static_cast<int>(pid), 0, kCorvane) == proc::Signalled::Sent;
}

// The pid comes from an HTTP answer and may be outdated or reused, so it is tested before anything
// is sent.
void kill_stale_serve(uint32_t pid) {
  if (!may_signal_stale_pid(pid)) {
    logging::line(kTag, "not signalling pid " + std::to_string(pid) + ": not a corvane process of this user");
    return;
  }
  logging::line(kTag, "killing stale pid " + std::to_string(pid) + " (needs ≥" + std::to_string(kMinMajor) + "." +
                          std::to_string(kMinMinor) + "." + std::to_string(kMinPatch) + ")");
  // The signal goes through the same check again, as the pid could have changed hands since the
  // test above.
  proc::signal_if_ours(static_cast<int>(pid), SIGTERM, kCorvane);
}

// Returns nothing: callers read serve_marked_up() or simply try their call. It can block for the
// whole start-up, and callers arriving meanwhile wait on the lock, then find the daemon healthy at
// the second check instead of starting another.
void ensure_cv_serve(const core::Context& ctx) {
  if (!listener_is_ours(ctx)) {
    set_serve_marked_up(false);
    return;  // our daemon could not take the port anyway
  }
  if (serve_healthy(ctx)) return;
  std::lock_guard lk(g_ensure_lock);
  if (serve_healthy(ctx)) return;  // another task started it meanwhile
  // The check above may just have sent SIGTERM to an old daemon, so this pause comes before a new
  // one needs the port.
  std::this_thread::sleep_for(ctx.corvane_start_delay);
  std::string bin = corvane::corvane_bin(ctx);
  std::string port = std::to_string(ctx.corvane_serve_port);
  logging::line(kTag, "starting " + bin + " serve --port " + port);
  proc::Options o;
  o.argv = {bin, "serve", "--port", port, "--host", ctx.corvane_serve_host};
  o.in = o.out = o.err = proc::Stdio::Null;
  o.new_group = true;  // not ended by signals meant for us: it outlives the application
  {
    auto child = proc::spawn(o);
    if (!child) {
      logging::line(kTag, "failed to spawn: " + child.error());
      return;
    }
    // Dropping the handle leaves the daemon running; it is reaped if it ends.
  }
  // Each round sleeps before probing, as a fresh process needs time to listen. The probes take
  // time of their own, so the real wait can exceed polls times interval.
  for (int i = 0; i < ctx.corvane_start_polls; ++i) {
    std::this_thread::sleep_for(ctx.corvane_start_poll);
    if (serve_healthy(ctx)) {
      logging::line(kTag, "healthy on " + ctx.corvane_serve_host + ":" + port);
      return;
    }
  }
  auto waited = ctx.corvane_start_poll * ctx.corvane_start_polls;
  // Whole seconds are shown as such: 10000 gives "10s", 2500 gives "2500ms".
  std::string within =
      waited.count() % 1000 == 0 ? std::to_string(waited.count() / 1000) + "s" : std::to_string(waited.count()) + "ms";
  logging::line(kTag, "did not become healthy within " + within + " — falling back to subprocess");
}

std::expected<ojson, ServeError> call_serve(const core::Context& ctx, const std::string& tool, const json& params) {
  // The daemon may have gone and its port been taken since it was last checked.
  if (!listener_is_ours(ctx)) {
    set_serve_marked_up(false);
    return std::unexpected(ServeError{"cv serve unreachable: the daemon port belongs to another user", true});
  }
  http::Request req;
  req.method = "POST";
  req.url = serve_base(ctx) + "/api/tools/" + tool;
  req.headers = {{"Content-Type", "application/json"}};
  // Absent parameters are sent as an empty object, never as JSON null.
  req.body = json_util::compact(params.is_null() ? json::object() : params);
  req.timeout = ctx.corvane_request_timeout;
  req.connect_timeout = ctx.corvane_request_timeout;
  // A tool request is never repeated somewhere else behind our back.
  req.follow_redirects = false;
  auto resp = http::send(req);
  if (!resp) {
    // The second field tells whether the request surely never left. Only a failed connection
    // qualifies; after a timeout the tool may already have run. invoke_state_changing relies on
    // this before it turns to the CLI.
    return std::unexpected(
        ServeError{"cv serve unreachable: " + resp.error().message, resp.error().kind == http::ErrorKind::Connect});
  }
  ojson body;
  try {
    body = ojson::parse(resp->body);
  } catch (const ojson::parse_error& e) {
    return std::unexpected(ServeError{std::string("cv serve bad json: ") + e.what()});
  }
  if (resp->ok()) return body;
  // A 404 suggests that this daemon lacks the expected tool path, so the next state-changing call
  // checks its health again before using it.
  if (resp->status == 404) set_serve_marked_up(false);
  std::string message = "cv serve error";
  if (body.is_object())
    if (auto e = body.find("error"); e != body.end() && e->is_string()) message = e->get<std::string>();
  // The wording matters: call_serve_with_ensure looks for "HTTP 404" and "unreachable" in the
  // error text.
  return std::unexpected(ServeError{message + " (HTTP " + resp->status_text() + ")"});
}

// May send the same request twice, for instance after a timeout, which also reads "unreachable".
// It therefore suits reads only; state-changing tools use call_serve directly.
std::expected<ojson, std::string> call_serve_with_ensure(const core::Context& ctx, const std::string& tool,
                                                         const json& params) {
  auto first = call_serve(ctx, tool, params);
  if (first) return *first;
  const std::string& e1 = first.error().text;
  // All three conditions must hold to stop here. If the flag is still down, even an ordinary tool
  // error leads to a health check and a second try.
  if (serve_marked_up() && e1.find("unreachable") == std::string::npos && e1.find("HTTP 404") == std::string::npos)
    return std::unexpected(e1);  // the daemon is up: this is the tool's own error
  ensure_cv_serve(ctx);
  auto second = call_serve(ctx, tool, params);
  if (second) return *second;
  // Both texts are kept, since the first often explains why the daemon had to be checked at all.
  return std::unexpected(second.error().text + " (after ensure; first: " + e1 + ")");
}

}  // namespace corvane_serve
