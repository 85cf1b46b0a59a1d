/*
 * Sends requests to Telegram's Bot API and reads the answers. get and post_json build an address
 * with the token in it and hand over to send, which limits the request and scrubs the token from a
 * failure's text. Answers come back as raw responses; read_envelope parses them, first as they
 * stand and then, if that fails, after mending, and updates_of picks the update list out of the
 * envelope. The remaining functions build request bodies and queries or wrap post_json for callers
 * that need no result.
 */
#include "telegram/bot_api.h"

#include "base/json_util.h"
#include "base/logging.h"
#include "base/text.h"

namespace telegram {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `i`, or -1.
int escaped_unit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = hex_digit(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The -1 of escaped_unit lies in neither range, so text that is no escape counts as no surrogate.
bool high_surrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// JSON text with every invalid UTF-8 sequence and every escaped surrogate that
// is not half of a pair replaced by U+FFFD; the rest unchanged.
std::string mend_json_text(std::string_view body) {
  // Bytes are mended first, so the walk below deals with escapes alone. It may go byte by byte
  // because no byte of a multi-byte UTF-8 character equals a quote or a backslash.
  std::string in = text::utf8_lossy(body);
  std::string out;
  out.reserve(in.size());
  bool in_string = false;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    // A backslash that is the last byte has no partner to look at and is copied as it is.
    if (c != '\\' || i + 1 >= in.size()) {
      out += c;
      continue;
    }
    int unit = escaped_unit(in, i);
    if (high_surrogate(unit) && low_surrogate(escaped_unit(in, i + 6))) {
      out.append(in, i, 12);
      i += 11;
    } else if (high_surrogate(unit) || low_surrogate(unit)) {
      // Six characters replace six, and only the lone half is consumed: whatever follows it is
      // examined afresh, so two high halves in a row are each replaced.
      out += "\\ufffd";
      i += 5;
    } else {
      out.append(in, i, 2);  // any other escape, its second character included
      i += 1;
    }
  }
  return out;
}

std::optional<json> parse_lenient(std::string_view body) {
  bool too_deep = false;
  if (auto v = json_util::parse(body, &too_deep)) return v;
  return json_util::parse(mend_json_text(body), &too_deep);
}

}  // namespace

std::expected<BotClient, std::string> BotClient::build(std::string api_base, std::chrono::milliseconds limit) {
  auto c = http::Client::build(limit);
  if (!c) return std::unexpected(c.error().message);
  return BotClient(std::move(*c), std::move(api_base));
}

// The common end of get and post_json, so that the redirect rule, the size cap and the scrubbing
// hold for both.
std::expected<http::Response, std::string> BotClient::send(http::Request req, std::string_view token) const {
  // The token goes into the address exactly as stored. No verbose output, and no
  // redirects: an answer never sends the token's address elsewhere.
  req.follow_redirects = false;
  req.max_body = kMaxAnswerBytes;
  auto r = http_->send(req);
  if (!r) return std::unexpected(scrub(r.error().message, token));
  return std::move(*r);
}

std::expected<http::Response, std::string> BotClient::get(std::string_view token, std::string_view method,
                                                          std::function<bool()> cancelled) const {
  http::Request req;
  req.method = "GET";
  // `method` is put in unescaped, so a query in it must already be percent-encoded, as
  // get_updates_method's is.
  req.url = base_ + "/bot" + std::string(token) + "/" + std::string(method);
  req.cancelled = std::move(cancelled);
  return send(std::move(req), token);
}

std::expected<http::Response, std::string> BotClient::post_json(std::string_view token, std::string_view method,
                                                                std::string body,
                                                                std::function<bool()> cancelled) const {
  http::Request req;
  req.method = "POST";
  req.url = base_ + "/bot" + std::string(token) + "/" + std::string(method);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.cancelled = std::move(cancelled);
  return send(std::move(req), token);
}

std::string scrub(std::string text, std::string_view token) {
  // An empty string is found at every position, so without this return the loop below would insert
  // stars without end.
  if (token.empty()) return text;
  for (const std::string& form : {std::string(token), http::url_encode(token)}) {
    size_t pos = 0;
    while ((pos = text.find(form, pos)) != std::string::npos) {
      text.replace(pos, form.size(), "***");
      // Steps over the stars just written, so that they are not searched again.
      pos += 3;
    }
  }
  return text;
}

std::string get_updates_method(int64_t offset) {
  // The escaped part is ["message"]. Telegram may hold this request for 25 seconds, so the
  // client's limit has to be longer than that.
  return "getUpdates?timeout=25&offset=" + std::to_string(offset) + "&allowed_updates=%5B%22message%22%5D";
}

std::string send_message_body(int64_t chat_id, std::string_view text) {
  ojson o = ojson::object();
  o["chat_id"] = chat_id;
  o["text"] = std::string(text);
  return json_util::compact(o);
}

std::string chat_action_body(int64_t chat_id) {
  ojson o = ojson::object();
  o["action"] = "typing";
  o["chat_id"] = chat_id;
  return json_util::compact(o);
}

Envelope read_envelope(std::string_view body) {
  Envelope e;
  auto v = parse_lenient(body);
  if (!v) return e;
  e.parsed = true;
  e.body = std::move(*v);
  if (e.body.is_object()) {
    auto ok = e.body.find("ok");
    // Only the JSON value true counts: 1 or "true" leaves `ok` false.
    e.ok = ok != e.body.end() && ok->is_boolean() && ok->get<bool>();
    auto d = e.body.find("description");
    if (d != e.body.end() && d->is_string()) e.description = d->get<std::string>();
  }
  return e;
}

const json& updates_of(const Envelope& e) {
  // Static, because the caller gets a reference. The other return points into `e`, so the envelope
  // must outlive the list taken from it.
  static const json empty = json::array();
  if (!e.ok || !e.body.is_object()) return empty;
  auto r = e.body.find("result");
  if (r == e.body.end() || !r->is_array()) return empty;
  return *r;
}

void send_message(const BotClient& client, std::string_view token, int64_t chat_id, std::string_view text) {
  auto r = client.post_json(token, "sendMessage", send_message_body(chat_id, text));
  if (!r) logging::line("telegram", "sendMessage failed: " + r.error());
}

void send_chat_action(const BotClient& client, std::string_view token, int64_t chat_id,
                      std::function<bool()> cancelled) {
  (void)client.post_json(token, "sendChatAction", chat_action_body(chat_id), std::move(cancelled));
}

}  // namespace telegram
