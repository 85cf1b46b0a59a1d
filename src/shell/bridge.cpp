#include "shell/bridge.h"

#include <optional>

#include "base/ids.h"
#include "base/json_util.h"
#include "base/logging.h"
#include "base/text.h"
#include "shell/builtins.h"
#include "shell/permissions.h"

namespace bridge {

Bridge::Bridge(core::App& app, builtins::Host& host, std::string token, Hooks hooks)
    : app_(app), host_(host), token_(std::move(token)), hooks_(std::move(hooks)) {}

std::string Bridge::token_script() const {
  return "Object.defineProperty(window, '__ZZ_TOKEN__', {value: " + json_util::compact(ojson(token_)) +
         ", writable: false, enumerable: false, configurable: false});";
}

void Bridge::add_command(std::string name, ExtraCommand fn) { extra_[std::move(name)] = std::move(fn); }

void Bridge::drop(std::string_view why) {
  ++dropped_;
  logging::line("bridge", "dropped " + std::string(why));
}

namespace {

// Replaces each \uXXXX escape of a UTF-16 surrogate that is not part of a
// pair with \ufffd. JavaScript strings may hold lone surrogates, and
// JSON.stringify writes them as such escapes, which the JSON reader refuses:
// read this way, such a message still tells who sent it and which call it is.
std::string mend_lone_surrogates(std::string_view s) {
  auto hex4 = [&](size_t at, unsigned& v) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return false;
    v = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
      char c = s[k];
      unsigned d = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : 16;
      if (d == 16) return false;
      v = v * 16 + d;
    }
    return true;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] != 'u') {  // any other escape, kept whole
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    unsigned v = 0, w = 0;
    if (hex4(i, v) && v >= 0xD800 && v <= 0xDFFF) {
      if (v <= 0xDBFF && hex4(i + 6, w) && w >= 0xDC00 && w <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
      } else {
        out.append("\\ufffd");
        i += 6;
      }
      continue;
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

void Bridge::on_message(std::string_view body) {
  bool too_deep = false;
  std::string unreadable;  // why the message as sent cannot be run
  auto v = json_util::parse(body, &too_deep);
  if (!v) {
    v = json_util::parse(mend_lone_surrogates(body), &too_deep);
    unreadable = "the message is not valid JSON (it holds a lone UTF-16 surrogate)";
  }
  if (!v || !v->is_object()) return drop("a message that is not a JSON object");
  auto t = v->find("t");
  if (t == v->end() || !t->is_string() || !ids::equal_ct(t->get_ref<const std::string&>(), token_))
    return drop("a message without this launch's token");
  // From here on the sender is the app document: whatever is wrong with the
  // message, its call is answered, so the page's promise settles.
  json id = v->contains("id") ? (*v)["id"] : json(nullptr);
  auto resolve = [this, id](core::Result r) { answer(id, r); };
  auto c = v->find("cmd");
  std::string cmd = c != v->end() && c->is_string() ? c->get<std::string>() : "";
  auto refuse = [&](const std::string& why) {
    std::string what =
        cmd.empty() ? "invalid request" : "invalid request for command `" + text::shorten(cmd, core::kEchoChars) + "`";
    resolve(std::unexpected(what + ": " + why));
  };
  if (c == v->end() || !c->is_string() || cmd.empty()) return refuse("the command name is missing or not a string");
  if (!unreadable.empty()) return refuse(unreadable);
  if (too_deep) return refuse(json_util::too_deep_text());
  json args = json::object();
  if (auto a = v->find("args"); a != v->end() && !a->is_null()) args = *a;
  if (!args.is_object()) return refuse("the arguments are not an object");

  try {
    if (permissions::is_builtin(cmd)) {
      // Only the top-level app document holds the token, so the caller is the
      // local page in the window "main".
      if (auto ok = permissions::check(permissions::granted(), cmd, "main", true); !ok)
        return resolve(std::unexpected(ok.error()));
      return builtins::invoke(app_, host_, cmd, args, resolve);
    }
    if (auto e = extra_.find(cmd); e != extra_.end()) return e->second(app_, args, resolve);
    if (!core::dispatch(app_, cmd, std::move(args), resolve)) resolve(std::unexpected(core::not_found_text(cmd)));
  } catch (const std::exception& e) {
    // Nothing a message holds may end the application; the caller hears why
    // its call failed instead.
    logging::line("bridge", "command " + text::shorten(cmd, core::kEchoChars) + " failed: " + e.what());
    resolve(std::unexpected("command `" + text::shorten(cmd, core::kEchoChars) + "` failed: " + e.what()));
  }
}

void Bridge::answer(const json& id, const core::Result& result) {
  ojson o = ojson::object();
  o["id"] = ojson(id);
  o["ok"] = result.has_value();
  if (result) o["value"] = *result;
  else o["error"] = result.error();
  deliver(json_util::compact(o), true);
}

void Bridge::event(const std::string& name, const ojson& payload) {
  ojson o = ojson::object();
  o["event"] = name;
  o["payload"] = payload;
  deliver(json_util::compact(o), false);
}

void Bridge::deliver(std::string msg, bool urgent) {
  std::optional<std::chrono::milliseconds> wait;
  {
    std::lock_guard lk(m_);
    queue_.push_back(std::move(msg));
    if (wake_ == Wake::now || (wake_ == Wake::later && !urgent)) return;
    auto since = hooks_.now() - last_flush_;
    if (!urgent && hooks_.wake_after && since < kEventGap) {
      wake_ = Wake::later;
      wait = std::chrono::ceil<std::chrono::milliseconds>(kEventGap - since);
    } else {
      wake_ = Wake::now;
    }
  }
  if (wait) hooks_.wake_after(*wait);
  else if (hooks_.wake) hooks_.wake();
}

std::string Bridge::take_script() {
  std::vector<std::string> batch;
  {
    std::lock_guard lk(m_);
    size_t bytes = 0;
    while (!queue_.empty() && (batch.empty() || bytes + queue_.front().size() <= kSliceBytes)) {
      bytes += queue_.front().size();
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    // Left over: the next flush is asked for now, by whoever flushes.
    wake_ = queue_.empty() ? Wake::none : Wake::now;
    if (!batch.empty()) last_flush_ = hooks_.now();
  }
  if (batch.empty()) return "";
  // One evaluation per slice: a burst of events costs a few trips into the page.
  // Before the page's script has defined the receiver nothing is delivered.
  std::string s =
      "(function(r,a){if(typeof r!=='function')return;for(var "
      "i=0;i<a.length;i++){try{r(a[i])}catch(e){console.error(e)}}})(window.__zz_receive,[";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i) s += ',';
    s += batch[i];
  }
  s += "]);";
  return s;
}

void Bridge::flush() {
  std::string script = take_script();
  if (!script.empty() && hooks_.evaluate) hooks_.evaluate(script);
  bool more = false;
  {
    std::lock_guard lk(m_);
    more = wake_ == Wake::now;
  }
  if (more && hooks_.wake) hooks_.wake();
}

std::string new_token() { return ids::hex(ids::random_bytes(32)); }

void BridgeSink::emit(const std::string& name, const ojson& payload) {
  std::vector<std::function<void(const ojson&)>> fns;
  {
    std::lock_guard lk(m_);
    auto [a, b] = listeners_.equal_range(name);
    for (auto it = a; it != b; ++it) fns.push_back(it->second);
  }
  for (auto& f : fns) f(payload);
  if (auto* b = bridge_.load()) b->event(name, payload);
}

void BridgeSink::listen(std::string name, std::function<void(const ojson&)> fn) {
  std::lock_guard lk(m_);
  listeners_.emplace(std::move(name), std::move(fn));
}

std::vector<Extension>& extensions() {
  static std::vector<Extension> list;
  return list;
}

bool register_extension(Extension e) {
  extensions().push_back(std::move(e));
  return true;
}

}  // namespace bridge
