// HTTP client over libcurl: one blocking request per call, with time limits.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};          // whole request
  std::chrono::milliseconds connect_timeout{10000};
  bool follow_redirects = true;
};

struct Response {
  long status = 0;
  std::string reason;                       // "Not Found"; empty when the server sent none
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // "404 Not Found": the status with its canonical reason phrase.
  std::string status_text() const;
  bool ok() const { return status >= 200 && status < 300; }
};

enum class ErrorKind { Connect, Timeout, Other };
struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;   // curl's text; never contains the URL
};

std::expected<Response, Error> send(const Request& req);
// Streams the body to `sink` instead of keeping it; `sink` returning false aborts.
std::expected<Response, Error> send_to(const Request& req, const std::function<bool(std::string_view)>& sink);

// Canonical reason phrase for a status code ("Not Found"), or "" when unknown.
std::string reason_phrase(long status);
// Percent-encodes a URL component.
std::string url_encode(std::string_view s);

}  // namespace http
