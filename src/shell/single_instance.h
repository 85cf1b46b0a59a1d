// One running instance per user and data folder. A second launch hands over to
// the first (which shows and focuses its window) and ends; on Linux this stands
// in for reopening the application from the Dock.
//
// The instances meet on an abstract local socket whose name derives from the
// user and the application's data folder; the running instance only acts on
// requests from a process of the same user.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace single_instance {

// The socket name for a user id and data folder (no leading NUL).
std::string socket_name(unsigned uid, std::string_view data_key);

// Asks a running instance to show itself; true when one took the request.
bool hand_over(const std::string& name);

// Accepts reopen requests while it lives; `on_reopen` runs on its own thread.
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Stops accepting (a restart closes it before the new instance starts).
  void close();

 private:
  friend std::expected<std::unique_ptr<Listener>, std::string> listen(const std::string&, std::function<void()>);
  Listener() = default;
  struct State;
  std::shared_ptr<State> st_;
};

// Becomes the running instance. Fails when the name is taken (another instance
// won the race) or the socket cannot be made.
std::expected<std::unique_ptr<Listener>, std::string> listen(const std::string& name, std::function<void()> on_reopen);

}  // namespace single_instance
