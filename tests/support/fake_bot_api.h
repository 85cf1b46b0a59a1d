// A fake Telegram Bot API on 127.0.0.1 over real HTTP: routes
// "/bot<token>/<method>", records every request byte for byte, hands queued
// updates to getUpdates (holding an empty poll for a while, as Telegram does),
// and answers chosen statuses and bodies, or stalls, per method.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/http_server.h"

namespace testenv {

struct BotCall {
  std::string token;
  std::string method;
  std::string query;  // after "?", as sent
  std::string http_method;
  std::string body;
  std::string content_type;
};

class FakeBotApi {
 public:
  FakeBotApi();
  ~FakeBotApi();

  std::string base_url() const { return server_->base_url(); }

  // Queues a raw update (its update_id is given by the caller).
  void queue_update(json update);
  // Queues a text message update from a user in a chat; returns its update_id.
  int64_t queue_text(int64_t user_id, int64_t chat_id, const std::string& text, int64_t date,
                     const std::string& username = "", const std::string& first_name = "");
  // Update ids handed out by queue_text count up from here.
  void set_next_update_id(int64_t id);

  // While paused, a held getUpdates does not answer with what is queued: several
  // updates queued meanwhile arrive in one batch when delivery resumes.
  void pause_delivery(bool paused);
  // How long an empty getUpdates is held open before it answers no updates.
  void set_poll_hold(std::chrono::milliseconds hold);
  // The next answers of a method (in order) before the normal behaviour resumes.
  void script(const std::string& method, int status, std::string body, int delay_ms = 0);
  // Every answer of a method from now on (nullopt: back to normal).
  void always(const std::string& method, std::optional<std::pair<int, std::string>> answer, int delay_ms = 0);

  // Runs `fn` once, right after the n-th call of the method has been recorded
  // (on the server's thread): a test holds a fake until the client got that far.
  void when(const std::string& method, size_t n, std::function<void()> fn);

  std::vector<BotCall> calls() const;
  std::vector<BotCall> calls(const std::string& method) const;
  // Texts of the sendMessage calls, in order.
  std::vector<std::string> sent_texts() const;
  // Waits until `pred` holds for the calls so far; false at the limit.
  bool wait_for(const std::function<bool(const std::vector<BotCall>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until at least n calls of the method were received.
  bool wait_calls(const std::string& method, size_t n,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  HttpResponse handle(const HttpRequest& req);

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<BotCall> calls_;
  std::deque<json> updates_;
  bool paused_ = false;
  int64_t next_update_id_ = 1000;
  std::chrono::milliseconds hold_{200};
  struct Answer {
    int status;
    std::string body;
    int delay_ms;
  };
  std::map<std::string, std::deque<Answer>> scripted_;
  std::map<std::string, Answer> always_;
  struct Trigger {
    std::string method;
    size_t n;
    std::function<void()> fn;
  };
  std::vector<Trigger> triggers_;
  std::unique_ptr<HttpServer> server_;  // last: its threads call handle()
};

}  // namespace testenv
