// HTTP client over libcurl: one blocking request per call, with time limits.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};  // whole request
  std::chrono::milliseconds connect_timeout{10000};
  bool follow_redirects = true;
  // Refuse every scheme but HTTPS, for the request and each redirect.
  bool https_only = false;
  // A PEM file of certificate authorities trusted instead of the system's.
  std::string ca_file;
  // The largest body kept (0: no bound). A larger one, announced or arriving, is
  // refused with an error as soon as it shows, without being read whole.
  size_t max_body = 0;
  // Polled while the request runs (about once a second at least); returning true
  // abandons it with an error.
  std::function<bool()> cancelled;
};

struct Response;
// With send_to: called once the final response's status and headers are in
// (not for redirects that are followed), before any of its body; returning
// false abandons the request.
using HeadCheck = std::function<bool(const Response& head)>;

struct Response {
  long status = 0;
  std::string reason;                          // "Not Found"; empty when the server sent none
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // "404 Not Found": the status with its canonical reason phrase.
  std::string status_text() const;
  bool ok() const { return status >= 200 && status < 300; }
};

// Scheme: the address or a redirect used a scheme the request does not allow.
enum class ErrorKind { Connect, Timeout, Scheme, Other };
struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;  // curl's text; never contains the URL
};

std::expected<Response, Error> send(const Request& req);
// Streams the body to `sink` instead of keeping it; `sink` returning false aborts.
std::expected<Response, Error> send_to(const Request& req, const std::function<bool(std::string_view)>& sink,
                                       const HeadCheck& on_head = nullptr);

// A client for many requests: it keeps its connections open from one request to
// the next and gives every request the same total time limit, from connecting to
// the end of the body (the request's own limits are ignored). Usable from several
// threads at once; each request in flight has a connection of its own.
class Client {
 public:
  static std::expected<std::shared_ptr<Client>, Error> build(std::chrono::milliseconds total_limit);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::expected<Response, Error> send(const Request& req);

 private:
  explicit Client(std::chrono::milliseconds total_limit) : limit_(total_limit) {}
  std::chrono::milliseconds limit_;
  std::mutex m_;
  std::vector<void*> idle_;  // CURL handles, each with its connection cache
};

// Canonical reason phrase for a status code ("Not Found"), or "" when unknown.
std::string reason_phrase(long status);
// Percent-encodes a URL component.
std::string url_encode(std::string_view s);

}  // namespace http
