// A small HTTP/1.1 server on 127.0.0.1 for tests: stands in for web services
// (download hosts, daemons, bot APIs). One thread per connection, one request per
// connection.
#pragma once
#include <atomic>
#include <cstdint>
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
  int delay_ms = 0;  // wait before answering
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<HttpRequest> requests() const;  // every request received, in order

 private:
  void serve(int fd);
  Handler handler_;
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
