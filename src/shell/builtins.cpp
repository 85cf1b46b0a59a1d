#include "shell/builtins.h"

#include <sys/utsname.h>

#include <cctype>
#include <cmath>
#include <cstring>

#include "base/process.h"
#include "base/record.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/config.h"
#include "shell/permissions.h"

namespace builtins {

using namespace std::chrono_literals;

std::string opener_program() {
  struct utsname u {};
  if (::uname(&u) == 0 && std::strcmp(u.sysname, "Darwin") == 0) return "open";
  return "xdg-open";
}

namespace {

constexpr size_t kMaxUrlBytes = 64 * 1024;

// The code point at s[i] of valid UTF-8 text, advancing i.
char32_t next_code_point(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += n;
  return cp;
}

// White space, control characters (C0, DEL, C1) and the invisible characters
// that reorder or hide text (bidirectional controls, the byte-order mark): an
// opener or the program behind it may cut the address there, or show the user
// another address than the one it opens.
bool unfit_in_url(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || c == 0x205F || (c >= 0x2066 && c <= 0x2069) || c == 0x3000 || c == 0xFEFF;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The authority of a web address: optional user information, a host (a name
// or a bracketed IPv6 literal) and an optional port. A backslash anywhere in
// it is refused: browsers read it as the path's start, so "a.com\@b.com"
// goes to a.com, while a reader of RFC 3986 sees b.com.
std::expected<void, std::string> check_authority(std::string_view auth) {
  if (auth.find('\\') != std::string_view::npos) return std::unexpected(std::string("its host is not valid"));
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  std::string_view host = auth, port;
  if (auth.starts_with('[')) {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("its host is not valid"));
    host = auth.substr(1, close - 1);
    std::string_view after = auth.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::unexpected(std::string("its host is not valid"));
    if (!after.empty()) port = after.substr(1);
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return std::unexpected(std::string("its host is not valid"));
  } else {
    if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
      host = auth.substr(0, colon);
      port = auth.substr(colon + 1);
    }
    if (host.empty()) return std::unexpected(std::string("it has no host"));
    if (host.find_first_of("[]<>\"^`{|}:") != std::string_view::npos)
      return std::unexpected(std::string("its host is not valid"));
  }
  if (!port.empty() && (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
                        std::stoi(std::string(port)) > 65535))
    return std::unexpected(std::string("its port is not valid"));
  return {};
}

// A mail address keeps its recipients, subject and body: the other header
// fields (cc, bcc, in-reply-to ...) and a mail program's own ones (attach,
// attachment) could send the user's files or mail elsewhere without their seeing it.
std::string mailto_kept(std::string_view rest) {
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view to = rest.substr(0, rest.find('?'));
  std::string out = "mailto:" + std::string(to);
  if (to.size() == rest.size()) return out;
  std::string_view query = rest.substr(to.size() + 1);
  bool subject = false, body = false;
  char sep = '?';
  while (!query.empty()) {
    std::string_view field = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), field.size() + 1));
    size_t eq = field.find('=');
    std::string_view value = eq == std::string_view::npos ? "" : field.substr(eq + 1);
    std::string name = text::ascii_lower(percent_decoded(field.substr(0, eq)));
    bool* seen = name == "subject" ? &subject : name == "body" ? &body : nullptr;
    if (!seen || *seen) continue;  // another field, or a repeated one
    *seen = true;
    out += sep;
    out += name + "=" + std::string(value);
    sep = '&';
  }
  return out;
}

// The text an error repeats of an address: cut to the usual length, with
// what could break a log line or a message made visible.
std::string echoed(std::string_view url) {
  std::string s = text::shorten(url, core::kEchoChars), out;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = next_code_point(s, i);
    if (c != 0x20 && c != 0xA0 && unfit_in_url(c)) out += "\xEF\xBF\xBD";
    else out.append(s, at, i - at);
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> opener_address(std::string_view url) {
  auto refused = [&](std::string why) {
    return std::unexpected("Not allowed to open url " + echoed(url) + (why.empty() ? "" : ": " + why));
  };
  if (url.size() > kMaxUrlBytes) return refused("it is longer than " + std::to_string(kMaxUrlBytes) + " bytes");
  if (!text::is_valid_utf8(url)) return refused("it is not valid UTF-8");
  for (size_t i = 0; i < url.size();)
    if (unfit_in_url(next_code_point(url, i))) return refused("it holds white space or a control character");
  size_t colon = url.find(':');
  bool scheme_ok = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]));
  for (size_t i = 1; scheme_ok && i < colon; ++i)
    scheme_ok = std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.';
  if (!scheme_ok) return refused("it is not a URL");
  std::string scheme = text::ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // Schemes are the same in any letter case; the scope names them in lower case.
  std::string address = scheme + ":" + std::string(rest);
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//")) return refused("it is not a URL");
    rest.remove_prefix(2);
    if (auto ok = check_authority(rest.substr(0, rest.find_first_of("/?#"))); !ok) return refused(ok.error());
  } else if (scheme == "mailto") {
    address = mailto_kept(rest);
  } else if (rest.empty()) {
    return refused("it is not a URL");
  }
  if (!permissions::url_allowed(permissions::granted(), address)) return refused("");
  return address;
}

void open_url(const std::string& url, core::Resolver resolve) {
  auto address = opener_address(url);
  if (!address) return resolve(std::unexpected(address.error()));
  tasks::spawn([url = *address, resolve] {
    proc::Options o;
    o.argv = {opener_program(), url};
    o.out = proc::Stdio::Null;
    o.err = proc::Stdio::Null;
    o.new_session = true;  // the opened program outlives this process
    auto child = proc::spawn(o);
    if (!child) return resolve(std::unexpected(o.argv[0] + ": " + child.error()));
    // Openers hand over and exit; one that stays (it runs the browser itself)
    // is left running and counts as success.
    auto status = child->wait_for(5s);
    if (status && !status->success()) return resolve(std::unexpected(o.argv[0] + " failed: " + status->to_string()));
    resolve(nullptr);
  });
}

const std::map<std::string, core::ArgKeys>& commands() {
  static const std::map<std::string, core::ArgKeys> table = {
      {"plugin:app|version", {}},
      {"plugin:app|name", {}},
      {"plugin:opener|open_url", {"url"}},
      {"plugin:webview|set_webview_zoom", {"value"}},
      {"plugin:notification|is_permission_granted", {}},
      {"plugin:notification|request_permission", {}},
      {"plugin:process|restart", {}},
      {"plugin:window|start_dragging", {}},
      {"plugin:window|internal_toggle_maximize", {}},
      {"plugin:updater|check", {}},
      {"plugin:updater|download", {}},
      {"plugin:updater|install", {}},
      {"plugin:updater|download_and_install", {}},
  };
  return table;
}

void invoke(core::App& app, Host& host, const std::string& name, const json& args, core::Resolver resolve) {
  auto known = commands().find(name);
  if (known == commands().end()) return resolve(std::unexpected(core::not_found_text(name)));
  auto b = permissions::split_builtin(name);
  std::string key = b ? b->group + "|" + b->command : "";
  core::Args a(name, args.is_object() ? args : json::object(), known->second);
  // The resolver is passed on as a copy: if reading an argument throws, the
  // error below still has one to answer with.
  try {
    if (key == "app|version") return resolve(ojson(config::identity().version));
    if (key == "app|name") return resolve(ojson(config::identity().product_name));
    if (key == "opener|open_url") {
      std::string url = a.str("url");
      return open_url(url, resolve);
    }
    if (key == "webview|set_webview_zoom") {
      const json& v = a.value("value");
      if (!v.is_number()) a.fail("value", record::invalid_type(v, "f64"));
      double f = v.get<double>();
      // The page's own range; anything outside it is no zoom the page asked for.
      if (!std::isfinite(f) || f < kZoomMin || f > kZoomMax) a.fail("value", kZoomRangeText);
      host.set_zoom(f);
      return resolve(nullptr);
    }
    // This platform has no per-application notification permission: always granted.
    if (key == "notification|is_permission_granted") return resolve(true);
    if (key == "notification|request_permission") return resolve("granted");
    if (key == "process|restart") return host.restart();
    if (b && b->group == "updater" && host.updater(app, b->command, resolve)) return;
    if (key == "window|start_dragging") {
      host.start_dragging();
      return resolve(nullptr);
    }
    if (key == "window|internal_toggle_maximize") {
      host.toggle_maximize();
      return resolve(nullptr);
    }
  } catch (const std::exception& e) {
    return resolve(std::unexpected(std::string(e.what())));
  }
  resolve(std::unexpected(core::not_found_text(name)));
}

}  // namespace builtins
