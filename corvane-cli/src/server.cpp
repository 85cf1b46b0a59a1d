// The daemon: a small HTTP/1.1 server on a loopback address, one request per
// connection, one thread per connection up to a limit. It answers
//   GET  /health            {"ok":true,"version":...,"pid":...,"toolsPath":"/api/tools"}
//   POST /api/tools/{tool}  the tool's JSON answer, or {"error":...} with a status
// The port is reachable by every local program, so requests are checked before
// any tool runs: the caller must be this user (Linux), the Host must name the
// loopback (no DNS rebinding), browsers' cross-origin requests are refused, and
// sizes and time are bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/http.h"
#include "base/logging.h"
#include "base/process.h"
#include "cli.h"

namespace cv {
namespace {

constexpr size_t kMaxHeader = 16 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;
// Used twice: as the time-out of each single recv or send, and as the deadline for reading a whole
// request.
constexpr int kIoTimeoutSeconds = 15;
constexpr int kMaxConnections = 64;

// Raised by the accept loop before a connection's thread starts and lowered by that thread when it
// is done.
std::atomic<int> g_connections{0};
// Set once in serve before the first connection is accepted, then only read by the connection
// threads, so it needs no lock.
int g_port = 0;

struct Request {
  std::string method, target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body;
};

// `replace` substitutes invalid UTF-8, on which dump would otherwise throw and end the
// connection's thread without an answer.
Reply json_reply(int status, const ojson& v) {
  return {status, v.dump(-1, ' ', false, ojson::error_handler_t::replace)};
}
Reply error_reply(int status, const std::string& msg) { return json_reply(status, ojson{{"error", msg}}); }

// send may take only part of the data, so the view shrinks by what was taken until it is empty.
// False means that the peer is gone or that the socket's send time-out passed. MSG_NOSIGNAL turns
// a closed peer into an error return instead of SIGPIPE.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// The length is that of the body in bytes, and the connection closes after it. If the head cannot
// be sent, the body is not tried.
void write_reply(int fd, const Reply& r) {
  std::string reason = r.status == 431 ? "Request Header Fields Too Large" : http::reason_phrase(r.status);
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + (reason.empty() ? "Unknown" : reason) +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (send_all(fd, head)) send_all(fd, r.body);
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  // For a blank value b is npos, and substr would throw on it, so this case is answered first.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads one request; an error reply when it is malformed, too large or slow.
std::expected<Request, Reply> read_request(int fd) {
  // The socket's time-out bounds each read; this bounds the whole request, so a
  // client trickling a byte at a time cannot hold a thread for long either.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kIoTimeoutSeconds);
  auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
  std::string buf;
  size_t head_end = std::string::npos;
  char chunk[4096];
  // Collects chunks until the blank line that ends the head. A recv of 0 means that the peer
  // closed and a negative one includes the socket time-out; both give 408. The search starts from
  // the front each time because the four bytes can be split between two chunks.
  while (head_end == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(error_reply(408, "request incomplete"));
    buf.append(chunk, size_t(n));
    if (late()) return std::unexpected(error_reply(408, "request too slow"));
    head_end = buf.find("\r\n\r\n");
    if (head_end == std::string::npos && buf.size() > kMaxHeader)
      return std::unexpected(error_reply(431, "request head too large"));
  }
  // The blank line can arrive in the very chunk that passes the limit: with 16000 bytes held and
  // 4096 more read, it may sit at 17000, which ends the loop without the test above, yet lies over
  // 16384.
  if (head_end > kMaxHeader) return std::unexpected(error_reply(431, "request head too large"));
  Request req;
  std::string head = buf.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // The target is what lies between the first and the last space: in `GET /health HTTP/1.1` these
  // are at 3 and 11, which leaves 7 characters from position 4. A line with a single space has a
  // equal to b and is refused.
  size_t a = first.find(' '), b = first.rfind(' ');
  if (a == std::string::npos || a == b || !first.substr(b + 1).starts_with("HTTP/1."))
    return std::unexpected(error_reply(400, "malformed request line"));
  req.method = first.substr(0, a);
  req.target = first.substr(a + 1, b - a - 1);
  // A head that is only a request line has no line break, so pos starts at the end and the header
  // loop does not run.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    // For the last header e is the size of the head, so pos ends up past it and the loop stops.
    pos = e + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return std::unexpected(error_reply(400, "malformed header"));
    std::string name = lower(line.substr(0, colon));
    // Two lengths or two hosts would leave it open which one counts, so they are refused. For
    // other headers the last one wins.
    if (req.headers.count(name) && (name == "content-length" || name == "host"))
      return std::unexpected(error_reply(400, "repeated " + name + " header"));
    req.headers[name] = trim(line.substr(colon + 1));
  }
  // The body is measured by content-length alone, so a body framed in another way could not be
  // delimited.
  if (req.headers.count("transfer-encoding"))
    return std::unexpected(error_reply(501, "chunked bodies are not accepted"));
  size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    const std::string& v = it->second;
    // Nine digits at most keep stoul from overflowing, and the digit test refuses signs and spaces
    // inside the number. A value such as 999999999 passes here and is then refused by size with
    // 413.
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
      return std::unexpected(error_reply(400, "bad content-length"));
    length = std::stoul(v);
    if (length > kMaxBody) return std::unexpected(error_reply(413, "request body too large"));
  }
  // A client that sent this header waits before it sends the body. The reply comes after the
  // length check, so a body that is too large is refused before it is transferred.
  if (auto it = req.headers.find("expect"); it != req.headers.end() && lower(it->second) == "100-continue")
    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  // The last chunk of the head may already hold the start of the body, or all of it; the loop
  // reads only what is still lacking. Bytes beyond the length are cut off below, as a connection
  // carries one request.
  req.body = buf.substr(head_end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(error_reply(408, "request body incomplete"));
    req.body.append(chunk, size_t(n));
    if (late()) return std::unexpected(error_reply(408, "request too slow"));
  }
  if (req.body.size() > length) req.body.resize(length);
  return req;
}

// The uid that owns the other end of a loopback TCP connection, from the
// kernel's socket table; nullopt where that table cannot be read.
std::optional<unsigned> peer_uid(int fd) {
  sockaddr_storage peer{}, self{};
  socklen_t pl = sizeof peer, sl = sizeof self;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0)
    return std::nullopt;
  auto fmt = [](const sockaddr_storage& s) {
    char buf[64];
    if (s.ss_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(&s);
      std::snprintf(buf, sizeof buf, "%08X:%04X", in->sin_addr.s_addr, ntohs(in->sin_port));
    } else {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
      // The table prints an IPv6 address as four such words, so the 16 bytes are copied into four
      // integers instead of being printed one by one.
      uint32_t w[4];
      std::memcpy(w, &in6->sin6_addr, 16);
      std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X:%04X", w[0], w[1], w[2], w[3], ntohs(in6->sin6_port));
    }
    return std::string(buf);
  };
  // The caller's socket is the entry whose local end is our peer and whose
  // remote end is us.
  std::string want_local = fmt(peer), want_remote = fmt(self);
  // IPv4 and IPv6 sockets are listed in separate tables, so the family of the connection picks the
  // file.
  std::ifstream table(peer.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!table) return std::nullopt;
  std::string line;
  // Drops the line of column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    // Each buffer is one byte larger than the width given for it in the format below, which leaves
    // room for the final zero; change the two together. The uid is the eighth column, so a line
    // that yields fewer than eight values is skipped.
    char sl_[16], local[64], remote[64], st[8], queues[40], timer[40], retr[16];
    unsigned uid = 0;
    if (std::sscanf(line.c_str(), "%15s %63s %63s %7s %39s %39s %15s %u", sl_, local, remote, st, queues, timer, retr,
                    &uid) != 8)
      continue;
    if (want_local == local && want_remote == remote) return uid;
  }
  return std::nullopt;
}

// The header must be one of the three names, alone or with the port being served: on port 8787
// `localhost:8787` passes and `localhost:9000` does not.
bool loopback_host(const std::string& host_header) {
  std::string h = lower(host_header);
  std::string port = ":" + std::to_string(g_port);
  for (std::string name : {"127.0.0.1", "localhost", "[::1]"})
    if (h == name || h == name + port) return true;
  return false;
}

// The Host and Origin tests come first and cover /health too; only then do path, method, content
// type and tool name decide, and the body is parsed last.
Reply handle(const Request& req) {
  auto host = req.headers.find("host");
  if (host == req.headers.end() || !loopback_host(host->second))
    return error_reply(403, "the daemon only answers requests addressed to the loopback");
  // The mere presence of the header is enough, whatever its value; command-line clients normally
  // send none.
  if (req.headers.count("origin")) return error_reply(403, "requests from web pages are refused");
  std::string path = req.target.substr(0, req.target.find('?'));
  if (path == "/health") {
    if (req.method != "GET" && req.method != "HEAD") return error_reply(405, "use GET");
    return json_reply(
        200, ojson{{"ok", true}, {"version", kVersion}, {"pid", int(::getpid())}, {"toolsPath", "/api/tools"}});
  }
  const std::string prefix = "/api/tools/";
  if (!path.starts_with(prefix)) return error_reply(404, "not found");
  if (req.method != "POST") return error_reply(405, "use POST");
  // A web page cannot send this type to another origin without a preflight request, which nothing
  // here grants. The prefix test lets a suffix such as `; charset=utf-8` through.
  std::string ct = req.headers.count("content-type") ? lower(req.headers.at("content-type")) : "";
  if (!ct.starts_with("application/json")) return error_reply(415, "send the parameters as application/json");
  std::string name = path.substr(prefix.size());
  const Tool* tool = find_tool(name);
  // Unknown tools answer 400, not 404: a 404 tells the application that no
  // daemon is running here.
  if (!tool) {
    if (auto m = service_only(name)) return error_reply(503, *m);
    return error_reply(400, "unknown tool `" + name + "`");
  }
  if (tool->terminal_only)
    return error_reply(403, "`corvane " + command_words(name) + "` shows a secret and runs only in a terminal");
  ojson params;
  // An empty or blank body counts as a call without parameters, since the JSON parser would reject
  // it.
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) {
    params = ojson::object();
  } else {
    try {
      params = ojson::parse(req.body);
    } catch (const std::exception& e) {
      return error_reply(400, std::string("the body is not JSON: ") + e.what());
    }
  }
  auto r = run_tool(*tool, params);
  // The status comes from the tool's own error, for example 503 from buy.
  if (!r) return error_reply(r.error().status, r.error().message);
  return json_reply(200, *r);
}

// Runs on its own thread and owns fd, which it closes at the end. The time-outs are set first
// because read_request relies on them to wake a blocked recv. The owner is checked before any byte
// is read; when no uid is found, the connection goes on to the tests in handle.
void serve_connection(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (auto uid = peer_uid(fd); uid && *uid != ::geteuid()) {
    write_reply(fd, error_reply(403, "the daemon answers only its own user"));
  } else if (auto req = read_request(fd); !req) {
    write_reply(fd, req.error());
  } else {
    write_reply(fd, handle(*req));
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace

// Returns 2 for an address it will not listen on and 1 when the socket cannot be set up or accept
// fails; otherwise it keeps serving.
int serve(const std::string& host_arg, int port) {
  // inet_pton takes only numeric addresses, so the name is replaced here.
  std::string host = host_arg == "localhost" ? "127.0.0.1" : host_arg;
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET;
  if (auto* in = reinterpret_cast<sockaddr_in*>(&addr); inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
    // Wallets and sign-in answer here: only the loopback may listen.
    if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) {
      std::fprintf(stderr, "[cv serve] refusing to listen on %s: only loopback addresses are allowed\n", host.c_str());
      return 2;
    }
    in->sin_family = AF_INET;
    in->sin_port = htons(uint16_t(port));
    len = sizeof(sockaddr_in);
  } else if (auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
             inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1 && IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
    family = AF_INET6;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(uint16_t(port));
    len = sizeof(sockaddr_in6);
  } else {
    std::fprintf(stderr, "[cv serve] refusing to listen on %s: only loopback addresses are allowed\n", host.c_str());
    return 2;
  }
  int lfd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a restarted daemon bind its port again while connections of the previous one are still in
  // TIME_WAIT.
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(lfd, 64) != 0) {
    std::fprintf(stderr, "[cv serve] cannot listen on %s:%d: %s\n", host.c_str(), port, proc::os_error(errno).c_str());
    return 1;
  }
  // Has to precede the accept loop, as loopback_host compares the Host header with it.
  g_port = port;
  // Started by the application, the daemon outlives it: leave its process
  // group so that a signal to the application's group does not reach it.
  ::setsid();
  std::fprintf(stderr, "[cv serve] listening on %s:%d (pid %d)\n", host.c_str(), port, int(::getpid()));
  for (;;) {
    // Close-on-exec keeps programs started by a tool from inheriting the connection and holding it
    // open.
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call, or a client that gave up before it was accepted, says nothing about
      // the listening socket.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // With no descriptor free the waiting connection stays in the queue and accept would fail
      // again at once; the pause avoids a busy loop while other threads close theirs.
      if (errno == EMFILE || errno == ENFILE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      std::fprintf(stderr, "[cv serve] accept failed: %s\n", proc::os_error(errno).c_str());
      return 1;
    }
    // Only this thread raises the counter, so it cannot pass the limit between test and increment.
    // The refusal is written on the accepting thread itself, so its send time-out is cut to one
    // second to keep a slow client from holding up the others.
    if (g_connections.load() >= kMaxConnections) {
      timeval tv{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      write_reply(fd, error_reply(503, "too many connections"));
      ::close(fd);
      continue;
    }
    // Counted here and not in the thread, so that the next round of the loop already sees it. fd
    // is captured by value because the variable ends with this round.
    ++g_connections;
    std::thread([fd] {
      serve_connection(fd);
      --g_connections;
    }).detach();
  }
}

}  // namespace cv
