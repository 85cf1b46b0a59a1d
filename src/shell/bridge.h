// The page bridge, native half. The page posts JSON strings
//   {"t": token, "id": N, "cmd": name, "args": {...}}
// through the script message handler "zz"; answers ({id, ok, value|error}) and
// events ({event, payload}) go back by evaluating window.__zz_receive(msg) in the
// top document.
//
// Script message handlers are reachable from every frame, the sandboxed artifact
// frames and third-party frames included. So every message must carry the
// per-launch token, which only the top-level app document is given; messages
// without it are dropped.
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.h"
#include "base/json.h"
#include "core/app.h"
#include "core/dispatcher.h"

namespace builtins {
class Host;
}

namespace bridge {

// An extra command that only a test build registers.
using ExtraCommand = std::function<void(core::App&, const json& args, core::Resolver resolve)>;

class Bridge {
 public:
  struct Hooks {
    // Asks the GUI thread to call flush() soon. Called from any thread.
    std::function<void()> wake;
    // Evaluates a script in the top document. Called on the GUI thread only.
    std::function<void(const std::string& script)> evaluate;
    // Asks the GUI thread to call flush() after a while. Called from any
    // thread. Without it events wake at once, like answers.
    std::function<void(std::chrono::milliseconds)> wake_after = {};
    // The clock events are paced by (tests give their own).
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  };

  Bridge(core::App& app, builtins::Host& host, std::string token, Hooks hooks);

  const std::string& token() const { return token_; }
  // The document-start script that hands the token to the top-level app document.
  std::string token_script() const;

  void add_command(std::string name, ExtraCommand fn);

  // One message from the page (GUI thread). A message without this launch's
  // token (or not an object at all) is dropped with a line on standard error.
  // Any other is answered, also when it is malformed (no command name,
  // arguments that are not an object, lone surrogates, too deep) or its
  // command throws: no message ends the application.
  void on_message(std::string_view body);

  // Queue deliveries (any thread).
  void answer(const json& id, const core::Result& result);
  void event(const std::string& name, const ojson& payload);

  // Delivers what is queued, one script of about kSliceBytes at most; asks
  // for another wake when more is left (GUI thread). A burst thus reaches the
  // page in slices, and the page answers input between them.
  void flush();
  // The script flush() would evaluate; takes it from the queue (for tests).
  std::string take_script();
  static constexpr size_t kSliceBytes = 256 * 1024;
  // Events reach the page at most this often; answers go at once, taking any
  // waiting events along. A stream of a hundred events a second otherwise
  // costs a hundred trips into the page, each with its own script to compile
  // and run, while the page shows what they bring a few times a second.
  static constexpr std::chrono::milliseconds kEventGap{50};

  // Messages dropped so far (for tests and diagnostics).
  size_t dropped() const { return dropped_.load(); }

 private:
  void deliver(std::string msg, bool urgent);
  void drop(std::string_view why);

  core::App& app_;
  builtins::Host& host_;
  std::string token_;
  Hooks hooks_;
  std::map<std::string, ExtraCommand> extra_;

  std::mutex m_;
  std::deque<std::string> queue_;
  // A flush is asked for: at once, or after a while (events only).
  enum class Wake { none, later, now } wake_ = Wake::none;
  std::chrono::steady_clock::time_point last_flush_{};
  std::atomic<size_t> dropped_{0};
};

// A fresh random token: 32 bytes as 64 hex digits.
std::string new_token();

// The event sink of the running application: events go to the bridge once it
// exists (earlier ones are lost, as the page cannot listen yet) and to native
// listeners registered for their name.
class BridgeSink : public EventSink {
 public:
  void emit(const std::string& name, const ojson& payload) override;
  void attach(Bridge* b) { bridge_.store(b); }
  void listen(std::string name, std::function<void(const ojson&)> fn);

 private:
  std::atomic<Bridge*> bridge_{nullptr};
  std::mutex m_;
  std::multimap<std::string, std::function<void(const ojson&)>> listeners_;
};

// Test builds add commands and a document script through this registry, from a
// static initialiser in an object linked into that build only.
struct Extension {
  std::function<void(core::App&, Bridge&)> install;
  std::string document_script;  // runs at document start in the app document, after the token
};
std::vector<Extension>& extensions();
bool register_extension(Extension e);

}  // namespace bridge
