// A small HTTP/1.1 server on 127.0.0.1 for tests: stands in for web services
// (download hosts, daemons, bot APIs). One thread per connection, one request per
// connection. With a certificate it speaks HTTPS (see tls_certs.h).
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::string path;                            // target without the query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  int delay_ms = 0;         // wait before answering
  std::string body_file;    // when set, the body is this file's content, sent in pieces
  bool send_length = true;  // false: no Content-Length, the end of the connection ends the body
  int64_t stop_after = -1;  // >= 0: close the connection after this many body bytes
};

// The server's certificate and key (PEM files) for HTTPS.
struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit HttpServer(Handler handler);
  HttpServer(Handler handler, const TlsFiles& tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }
  std::vector<HttpRequest> requests() const;  // every request received, in order

 private:
  void start();
  void serve(int fd);
  Handler handler_;
  void* tls_ = nullptr;  // SSL_CTX when serving HTTPS
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex m_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
};

// A loopback port with nothing listening on it (connections are refused until
// someone binds it): taken from the system, then let go.
uint16_t closed_port();

}  // namespace testenv
