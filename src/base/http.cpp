/*
 * Performs blocking HTTP requests on libcurl easy handles and turns each outcome into a Response
 * or an Error. A one-shot request gets a fresh handle that is freed afterwards, while a Client
 * lends handles from a mutex-guarded idle list and takes them back, so connections survive between
 * requests. Both routes meet in perform_on, which sets the options, runs the transfer and maps
 * curl's result code. During the transfer curl calls back with header lines and body pieces, and a
 * context living for that one request carries the state between those calls.
 */
#include "base/http.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace http {

namespace {

// OpenSSL frees its state at exit unless told otherwise, while a detached task
// may still be ending then: its thread's OpenSSL cleanup runs after its body and
// crashed the exit on the freed state. Asked for before any other use of
// OpenSSL (at start-up), it keeps the state; the system frees it with the process.
[[maybe_unused]] const bool g_openssl_kept_until_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

// curl_global_init has to finish before any handle is made; call_once makes threads that race to
// the first request wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the header and body callbacks share during one transfer. It borrows objects of perform_on
// and its caller, so it is valid only until curl_easy_perform returns.
struct Ctx {
  Response* resp;
  const std::function<bool(std::string_view)>* sink;
  const HeadCheck* on_head = nullptr;
  bool follow = false;
  size_t max_body = 0;
  size_t received = 0;
  bool too_large = false;
};

// Curl takes a return value other than the offered byte count as a write error and ends the
// transfer; that is how both the size bound and the sink stop it.
size_t on_body(char* ptr, size_t size, size_t n, void* ud) {
  auto* c = static_cast<Ctx*>(ud);
  size_t len = size * n;
  c->received += len;
  // Checked as the bytes arrive because a response need not announce its length. With max_body 10
  // and two pieces of 6 bytes, received reaches 12 and the second piece is not kept.
  if (c->max_body && c->received > c->max_body) {
    c->too_large = true;
    return 0;
  }
  if (c->sink) {
    if (!(*c->sink)(std::string_view(ptr, len))) return 0;
  } else {
    c->resp->body.append(ptr, len);
  }
  return len;
}

// Curl passes one whole header line per call, including the status line and the blank line that
// ends the head.
size_t on_header(char* ptr, size_t size, size_t n, void* ud) {
  auto* c = static_cast<Ctx*>(ud);
  std::string_view line(ptr, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or 100-continue): start over.
    c->resp->headers.clear();
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, giving status 404 and reason "Not
    // Found". Without a second space the reason stays empty.
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    c->resp->reason = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
    c->resp->status = sp1 == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp1 + 1, 3)).c_str());
    return size * n;
  }
  if (line.empty() && c->on_head && *c->on_head) {
    long s = c->resp->status;
    // A 302 with a location is skipped while following, since another head comes after it; without
    // a location it is final and gets checked. A 304 is no redirect, and the s >= 200 test below
    // passes over interim 1xx heads.
    bool followed = c->follow && s >= 300 && s < 400 && s != 304 && c->resp->headers.count("location");
    if (s >= 200 && !followed && !(*c->on_head)(*c->resp)) return 0;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Lower-casing makes look-ups such as "location" above work however the server spells the
    // name.
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    // A header sent more than once keeps its last value only.
    c->resp->headers[name] = std::string(v);
  }
  return size * n;
}

// A nonzero return makes curl abort the transfer, which perform_on then reports as
// ErrorKind::Other.
int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* cancelled = static_cast<const std::function<bool()>*>(ud);
  return (*cancelled)() ? 1 : 0;
}

// Runs one request on `h` (fresh, or a client's reused handle, which keeps its
// open connections through the reset). The handle stays the caller's.
std::expected<Response, Error> perform_on(CURL* h, const Request& req,
                                          const std::function<bool(std::string_view)>* sink,
                                          const HeadCheck* on_head = nullptr) {
  Response resp;
  Ctx ctx{&resp, sink, on_head, req.follow_redirects, req.max_body};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would be unsuitable with requests on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // The same list governs redirects, so an https_only request cannot be led to plain http. A
  // scheme off the list comes back as ErrorKind::Scheme.
  const char* schemes = req.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  if (!req.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
  // An announced length over the bound is refused before any of the body is read.
  if (req.max_body) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "ZudoZudevu/" ZZ_VERSION);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ctx);
  // This replaces only the method word, not curl's idea of the exchange, so HEAD also needs NOBODY
  // or curl would wait for a body.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (req.body) {
    // Curl keeps this pointer without copying, so the request must outlive the transfer. The
    // explicit size lets a body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
  }
  curl_slist* hdrs = nullptr;
  for (auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  // An empty value removes the Expect header curl may add for a large body, and with it the wait
  // for a 100 response.
  if (req.body) hdrs = curl_slist_append(hdrs, "Expect:");
  if (hdrs) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  if (req.cancelled) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &req.cancelled);
    // Curl leaves progress callbacks off by default, so without this the cancel function would not
    // be polled.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  // The handle may be reused: no option may keep pointing at this call's data.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  // Freed only now because curl reads the list during the transfer and does not copy it.
  curl_slist_free_all(hdrs);
  // Two routes lead to the same message: curl refuses an announced length itself, while on_body's
  // refusal surfaces as a write error that only too_large tells apart from a sink's abort.
  if (rc != CURLE_OK && (ctx.too_large || rc == CURLE_FILESIZE_EXCEEDED))
    return std::unexpected(Error{ErrorKind::Other, "body larger than " + std::to_string(req.max_body) + " bytes"});
  if (rc != CURLE_OK) {
    ErrorKind kind = ErrorKind::Other;
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) kind = ErrorKind::Connect;
    if (rc == CURLE_OPERATION_TIMEDOUT) kind = ErrorKind::Timeout;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) kind = ErrorKind::Scheme;
    // The buffer holds the more detailed text but may be left empty, hence the generic one as
    // fallback.
    std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return std::unexpected(Error{kind, msg});
  }
  return resp;
}

std::expected<Response, Error> perform(const Request& req, const std::function<bool(std::string_view)>* sink,
                                       const HeadCheck* on_head = nullptr) {
  global_init();
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected(Error{ErrorKind::Other, "failed to initialise the HTTP client"});
  auto r = perform_on(h, req, sink, on_head);
  curl_easy_cleanup(h);
  return r;
}

}  // namespace

std::expected<std::shared_ptr<Client>, Error> Client::build(std::chrono::milliseconds total_limit) {
  global_init();
  // Checked once here, so a client that cannot work is refused when built.
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected(Error{ErrorKind::Other, "failed to initialise the HTTP client"});
  // The constructor is private, so make_shared could not call it.
  std::shared_ptr<Client> c(new Client(total_limit));
  c->idle_.push_back(h);
  return c;
}

// Only idle handles are freed here; one lent to a running send is not in the list, so sends must
// have returned before the client goes.
Client::~Client() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

// The lock covers only the list, not the transfer, so requests run side by side. Three overlapping
// sends on a new client use the built handle and create two more; all three are kept afterwards.
std::expected<Response, Error> Client::send(const Request& req) {
  CURL* h = nullptr;
  {
    std::lock_guard lk(m_);
    if (!idle_.empty()) {
      h = static_cast<CURL*>(idle_.back());
      idle_.pop_back();
    }
  }
  if (h) {
    // Clears the previous request's method, body and other options, which would otherwise carry
    // over into this one.
    curl_easy_reset(h);
  } else {
    h = curl_easy_init();
    if (!h) return std::unexpected(Error{ErrorKind::Other, "failed to initialise the HTTP client"});
  }
  // A copy, since the limits are overridden; it stays alive until perform_on is done with its
  // strings.
  Request r = req;
  r.timeout = limit_;
  r.connect_timeout = limit_;  // the total limit is the only one
  auto out = perform_on(h, r, nullptr);
  std::lock_guard lk(m_);
  // The handle goes back after a failed request too, as the next use resets it.
  idle_.push_back(h);
  return out;
}

std::expected<Response, Error> send(const Request& req) { return perform(req, nullptr); }

std::expected<Response, Error> send_to(const Request& req, const std::function<bool(std::string_view)>& sink,
                                       const HeadCheck& on_head) {
  return perform(req, &sink, &on_head);
}

std::string reason_phrase(long s) {
  switch (s) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Uses the table, not the server's own reason: 404 gives "404 Not Found", an unlisted 418 just
// "418".
std::string Response::status_text() const {
  std::string r = reason_phrase(status);
  return r.empty() ? std::to_string(status) : std::to_string(status) + " " + r;
}

// Works byte by byte, so a space becomes "%20" and a multi-byte character several escapes. A slash
// is escaped too, so pass single components, not a whole URL.
std::string url_encode(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(d[c >> 4]);
      out.push_back(d[c & 15]);
    }
  }
  return out;
}

}  // namespace http
