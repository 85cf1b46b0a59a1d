/*
 * Serves one request per connection, each on its own thread. start binds the socket and runs the
 * accepting thread, which hands each connection to serve; serve reads the request, records it,
 * asks the handler, writes the response and closes. The mutex guards the request list and the
 * worker list but is not held during the handler, so handlers can run at the same time and must
 * guard their own state. The stop flag ends the accept loop and cuts response delays short.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <openssl/ssl.h>

namespace testenv {

namespace {
const char* reason(int s) {
  switch (s) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}
}  // namespace

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) { start(); }

HttpServer::HttpServer(Handler handler, const TlsFiles& tls) : handler_(std::move(handler)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, tls.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "[test] cannot load the test certificate %s\n", tls.cert_file.c_str());
    std::abort();
  }
  // Stored before start, because the connection threads read it to choose between TLS and plain
  // sockets.
  tls_ = ctx;
  start();
}

void HttpServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port. getsockname then reads it back in network byte order,
  // hence the ntohs.
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(listen_fd_, 64);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at the stop flag regularly; a blocking accept could
      // keep the destructor waiting for a connection that never comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lk(m_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

HttpServer::~HttpServer() {
  stop_ = true;
  // The accepting thread goes first, so no worker can be added after the list is taken below. The
  // TLS context is freed last, since workers use it until they end.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> ws;
  {
    std::lock_guard lk(m_);
    ws.swap(workers_);
  }
  // Waits for running handlers as well, so whatever a handler is blocked on must be released
  // before the server is destroyed.
  for (auto& w : ws) w.join();
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lk(m_);
  return requests_;
}

void HttpServer::serve(int fd) {
  SSL* ssl = nullptr;
  // Each way out of serve passes through here once. The TLS closing message has to go out before
  // the socket's sending side is shut.
  auto finish = [&] {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  };
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) return finish();  // e.g. a client that does not trust the certificate
  }
  std::string data;
  char buf[16384];
  auto read_some = [&] {
    // OpenSSL may hold bytes it has already decrypted. The socket would not show as readable for
    // them, so polling could run into the 5 second limit with data at hand.
    if (!ssl || SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
    }
    ssize_t n = ssl ? SSL_read(ssl, buf, sizeof buf) : ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
    return true;
  };
  auto send_all = [&](std::string_view d) {
    while (!d.empty()) {
      // The 1 MiB cap keeps the length within the int that SSL_write takes. On plain sockets
      // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE that
      // would end the test program.
      ssize_t n = ssl ? SSL_write(ssl, d.data(), static_cast<int>(std::min<size_t>(d.size(), 1 << 20)))
                      : ::send(fd, d.data(), d.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      d.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
    if (!read_some()) return finish();
  HttpRequest req;
  std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from 4,
  // "/a?b=1".
  auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  req.path = req.target.substr(0, req.target.find('?'));
  // With no header lines there is no line end in the head, and the position starts at its end so
  // the loop is skipped.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto c = line.find(':');
    // Lines without a colon are skipped, and a repeated name keeps its last value.
    if (c != std::string::npos) {
      std::string k = line.substr(0, c);
      for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string v = line.substr(c + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      req.headers[k] = v;
    }
    pos = e + 2;
  }
  size_t want = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
  // The reads for the head may already have brought in part of the body, so that part is taken
  // first.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < want) {
    data.clear();
    // If the client stops sending or stays silent for 5 seconds, the request goes on with the
    // shorter body.
    if (!read_some()) break;
    req.body += data;
  }
  {
    std::lock_guard lk(m_);
    // Recorded before the handler runs, so a test can see the request while its answer is still
    // held back.
    requests_.push_back(req);
  }
  HttpResponse resp = handler_(req);
  if (resp.delay_ms > 0) {
    // Sleep in small steps so the server can shut down.
    for (int waited = 0; waited < resp.delay_ms && !stop_; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream file;
  uint64_t length = resp.body.size();
  if (!resp.body_file.empty()) {
    file.open(resp.body_file, std::ios::binary);
    // The full size is announced even when stop_after cuts the body, which is how a client gets to
    // see a broken transfer: with 250 bytes and a stop after 100, the header says 250 and 100
    // arrive.
    length = std::filesystem::file_size(resp.body_file);
  }
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
  out += "Content-Type: " + resp.content_type + "\r\n";
  if (resp.send_length) out += "Content-Length: " + std::to_string(length) + "\r\n";
  for (auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n\r\n";
  uint64_t budget = resp.stop_after >= 0 ? static_cast<uint64_t>(resp.stop_after) : UINT64_MAX;
  if (!resp.body_file.empty()) {
    bool ok = send_all(out);
    std::vector<char> piece(1 << 16);
    // The byte count decides, not the stream state, because a short last piece sets the fail state
    // yet must be sent. A file of 70000 bytes goes out as 65536 and then 4464.
    while (ok && budget > 0 && file.read(piece.data(), static_cast<std::streamsize>(piece.size())).gcount() > 0) {
      size_t n = std::min<uint64_t>(static_cast<uint64_t>(file.gcount()), budget);
      ok = send_all(std::string_view(piece.data(), n));
      budget -= n;
    }
  } else {
    out += resp.body.substr(0, std::min<uint64_t>(budget, resp.body.size()));
    send_all(out);
  }
  finish();
}

uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The port is read back before the socket is closed, as the number is known only through it.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace testenv
