#include "shell/bridge.h"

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

void Bridge::on_message(std::string_view body) {
  bool too_deep = false;
  auto v = json_util::parse(body, &too_deep);
  if (!v || !v->is_object()) return drop("a message that is not a JSON object");
  auto t = v->find("t");
  if (t == v->end() || !t->is_string() || !ids::equal_ct(t->get_ref<const std::string&>(), token_))
    return drop("a message without this launch's token");
  auto c = v->find("cmd");
  if (c == v->end() || !c->is_string()) return drop("a message without a command name");
  std::string cmd = c->get<std::string>();
  json id = v->contains("id") ? (*v)["id"] : json(nullptr);
  json args = json::object();
  if (auto a = v->find("args"); a != v->end() && !a->is_null()) args = *a;

  auto resolve = [this, id](core::Result r) { answer(id, r); };
  if (too_deep)
    return resolve(std::unexpected("invalid request for command `" + text::shorten(cmd, core::kEchoChars) +
                                   "`: " + json_util::too_deep_text()));
  if (permissions::is_builtin(cmd)) {
    // Only the top-level app document holds the token, so the caller is the
    // local page in the window "main".
    if (auto ok = permissions::check(permissions::granted(), cmd, "main", true); !ok)
      return resolve(std::unexpected(ok.error()));
    return builtins::invoke(app_, host_, cmd, args, resolve);
  }
  if (auto e = extra_.find(cmd); e != extra_.end()) return e->second(app_, args, resolve);
  if (!core::dispatch(app_, cmd, std::move(args), resolve)) resolve(std::unexpected(core::not_found_text(cmd)));
}

void Bridge::answer(const json& id, const core::Result& result) {
  ojson o = ojson::object();
  o["id"] = ojson(id);
  o["ok"] = result.has_value();
  if (result) o["value"] = *result;
  else o["error"] = result.error();
  deliver(json_util::compact(o));
}

void Bridge::event(const std::string& name, const ojson& payload) {
  ojson o = ojson::object();
  o["event"] = name;
  o["payload"] = payload;
  deliver(json_util::compact(o));
}

void Bridge::deliver(std::string msg) {
  bool wake = false;
  {
    std::lock_guard lk(m_);
    queue_.push_back(std::move(msg));
    if (!wake_pending_) wake = wake_pending_ = true;
  }
  if (wake && hooks_.wake) hooks_.wake();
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
    wake_pending_ = !queue_.empty();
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
    more = wake_pending_;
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
