/*
 * Keeps the shell pointer in the application's state, atomic for use across threads and never
 * deleted here.
 */
#include "app/shell_api.h"

#include <atomic>

namespace app {

namespace {
struct ShellSlot {
  std::atomic<ShellApi*> api{nullptr};
};
}  // namespace

ShellApi* shell(core::App& app) { return app.state<ShellSlot>().api.load(); }
void set_shell(core::App& app, ShellApi* api) { app.state<ShellSlot>().api.store(api); }

}  // namespace app
