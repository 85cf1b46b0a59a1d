/*
 * Answers HTTP calls as a scriptable bot service. Each request reaches handle on a server thread,
 * which records it, wakes waiting tests, runs the triggers that are due, and then picks a scripted
 * answer, a standing answer or the built-in one, in that order. Tests change the queues and
 * settings from their own threads under the same mutex. One condition variable serves both the
 * tests waiting for calls and the getUpdates polls being held.
 */
#include "support/fake_bot_api.h"

namespace testenv {

FakeBotApi::FakeBotApi() {
  server_ = std::make_unique<HttpServer>([this](const HttpRequest& r) { return handle(r); });
}

FakeBotApi::~FakeBotApi() {
  {
    // Set under the lock, so a held poll cannot miss it between checking its condition and going
    // to sleep. Without it, the join below would wait for the poll's full hold time.
    std::lock_guard lk(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_.reset();  // joins the connection threads, none of which waits any more
}

void FakeBotApi::queue_update(json update) {
  {
    std::lock_guard lk(m_);
    updates_.push_back(std::move(update));
  }
  cv_.notify_all();
}

int64_t FakeBotApi::queue_text(int64_t user_id, int64_t chat_id, const std::string& text, int64_t date,
                               const std::string& username, const std::string& first_name) {
  json from = {{"id", user_id}, {"is_bot", false}, {"first_name", first_name}};
  if (!username.empty()) from["username"] = username;
  int64_t id;
  {
    // The lock covers only the id and is let go before queue_update, which takes the same
    // non-recursive mutex.
    std::lock_guard lk(m_);
    id = next_update_id_++;
  }
  queue_update({{"update_id", id},
                {"message",
                 {{"message_id", id},
                  {"from", from},
                  {"chat", {{"id", chat_id}, {"type", chat_id < 0 ? "group" : "private"}}},
                  {"date", date},
                  {"text", text}}}});
  return id;
}

void FakeBotApi::set_next_update_id(int64_t id) {
  std::lock_guard lk(m_);
  next_update_id_ = id;
}

void FakeBotApi::pause_delivery(bool paused) {
  {
    std::lock_guard lk(m_);
    paused_ = paused;
  }
  cv_.notify_all();
}

void FakeBotApi::set_poll_hold(std::chrono::milliseconds hold) {
  std::lock_guard lk(m_);
  hold_ = hold;
}

void FakeBotApi::script(const std::string& method, int status, std::string body, int delay_ms) {
  std::lock_guard lk(m_);
  scripted_[method].push_back(Answer{status, std::move(body), delay_ms});
}

void FakeBotApi::always(const std::string& method, std::optional<std::pair<int, std::string>> answer, int delay_ms) {
  std::lock_guard lk(m_);
  if (answer) always_[method] = Answer{answer->first, answer->second, delay_ms};
  else always_.erase(method);
}

void FakeBotApi::when(const std::string& method, size_t n, std::function<void()> fn) {
  // Calls already recorded count too. If there are enough of them, the function runs at once on
  // the caller's thread, after the unlock so that it may use this object; otherwise it is kept for
  // handle.
  std::unique_lock lk(m_);
  size_t seen = 0;
  for (auto& c : calls_) seen += c.method == method;
  if (seen < n) {
    triggers_.push_back(Trigger{method, n, std::move(fn)});
    return;
  }
  lk.unlock();
  fn();
}

std::vector<BotCall> FakeBotApi::calls() const {
  std::lock_guard lk(m_);
  return calls_;
}

std::vector<BotCall> FakeBotApi::calls(const std::string& method) const {
  std::vector<BotCall> out;
  for (auto& c : calls())
    if (c.method == method) out.push_back(c);
  return out;
}

std::vector<std::string> FakeBotApi::sent_texts() const {
  std::vector<std::string> out;
  for (auto& c : calls("sendMessage")) {
    // Parsing with exceptions off gives a non-object for broken JSON. The placeholder keeps the
    // list in step with the calls, one entry each.
    auto v = json::parse(c.body, nullptr, false);
    out.push_back(v.is_object() && v.contains("text") ? v["text"].get<std::string>() : "<bad body>");
  }
  return out;
}

bool FakeBotApi::wait_for(const std::function<bool(const std::vector<BotCall>&)>& pred,
                          std::chrono::milliseconds limit) const {
  std::unique_lock lk(m_);
  // The predicate runs with the mutex held, so it must look only at the list it is given and not
  // call methods that lock.
  return cv_.wait_for(lk, limit, [&] { return pred(calls_); });
}

bool FakeBotApi::wait_calls(const std::string& method, size_t n, std::chrono::milliseconds limit) const {
  return wait_for(
      [&](const std::vector<BotCall>& cs) {
        size_t k = 0;
        for (auto& c : cs) k += c.method == method;
        return k >= n;
      },
      limit);
}

HttpResponse FakeBotApi::handle(const HttpRequest& req) {
  BotCall call;
  call.http_method = req.method;
  call.body = req.body;
  auto ct = req.headers.find("content-type");
  if (ct != req.headers.end()) call.content_type = ct->second;
  std::string path = req.path;
  // For "/botT1/getMe" the slash is found at 6, which gives the token "T1" and the method "getMe".
  // Other paths leave both empty and are still recorded.
  if (path.starts_with("/bot")) {
    auto slash = path.find('/', 4);
    call.token = path.substr(4, slash == std::string::npos ? std::string::npos : slash - 4);
    if (slash != std::string::npos) call.method = path.substr(slash + 1);
  }
  auto q = req.target.find('?');
  if (q != std::string::npos) call.query = req.target.substr(q + 1);

  std::unique_lock lk(m_);
  calls_.push_back(call);
  cv_.notify_all();
  size_t seen = 0;
  for (auto& c : calls_) seen += c.method == call.method;
  std::vector<std::function<void()>> due;
  // Due triggers leave the list before they run, so another call arriving meanwhile cannot run
  // them a second time.
  std::erase_if(triggers_, [&](Trigger& t) {
    if (t.method != call.method || seen < t.n) return false;
    due.push_back(std::move(t.fn));
    return true;
  });
  if (!due.empty()) {
    // Run without the lock, since a trigger may block or call back into this object. The answer is
    // chosen only afterwards, so a trigger can still script the answer to this very call.
    lk.unlock();
    for (auto& fn : due) fn();
    lk.lock();
  }

  auto answer = [](const Answer& a) {
    HttpResponse r;
    r.status = a.status;
    r.body = a.body;
    r.delay_ms = a.delay_ms;
    return r;
  };
  // A used-up queue stays in the map but is empty, so the method falls through to its standing or
  // built-in answer. A scripted getUpdates returns at once and leaves the queued updates alone.
  if (auto s = scripted_.find(call.method); s != scripted_.end() && !s->second.empty()) {
    Answer a = s->second.front();
    s->second.pop_front();
    return answer(a);
  }
  if (auto a = always_.find(call.method); a != always_.end()) return answer(a->second);

  if (call.method == "getUpdates") {
    int64_t offset = 0;
    auto at = call.query.find("offset=");
    // The number ends at the first non-digit, so "offset=1001&timeout=5" gives 1001.
    if (at != std::string::npos) offset = std::stoll(call.query.substr(at + 7));
    auto ready = [&] {
      // Updates below the offset are confirmed, and gone for good.
      while (!updates_.empty() && updates_.front().value("update_id", int64_t(0)) < offset) updates_.pop_front();
      return (!updates_.empty() && !paused_) || stopping_;
    };
    // Waiting releases the mutex, so updates can be queued meanwhile. Delivered updates stay
    // queued: id 1000 is handed out again until a poll comes with offset 1001 or higher.
    cv_.wait_for(lk, hold_, ready);
    json result = json::array();
    if (!paused_)
      for (auto& u : updates_)
        if (u.value("update_id", int64_t(0)) >= offset) result.push_back(u);
    return HttpResponse{200, json{{"ok", true}, {"result", result}}.dump()};
  }
  if (call.method == "getMe")
    return HttpResponse{200,
                        R"({"ok":true,"result":{"id":4242,"is_bot":true,"first_name":"Zudo","username":"zudo_bot"}})"};
  return HttpResponse{200, R"({"ok":true,"result":true})"};
}

}  // namespace testenv
