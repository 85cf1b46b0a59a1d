// The composition root's answers to the kernel: the fixed command table (every
// module that owns commands adds them here) and the ids of the back-ends.
#include <span>
#include <string>
#include <vector>

#include "automations/commands.h"
#include "backend/backend.h"
#include "backend/install.h"
#include "backend/lifecycle.h"
#include "backend/signin.h"
#include "chat/agent.h"
#include "chat/chat.h"
#include "chat/sessions.h"
#include "core/consent.h"
#include "core/dispatcher.h"
#include "core/power.h"
#include "core/settings.h"
#include "corvane/activation.h"
#include "corvane/artifacts.h"
#include "corvane/corvane.h"
#include "corvane/corvane_api.h"
#include "corvane/corvane_login.h"
#include "corvane/project_instructions.h"
#include "corvane/skills.h"
#include "telegram/commands.h"

namespace app {

namespace {

void build_command_table(core::CommandTable& t) {
  // app shell
  settings::register_commands(t);
  consent::register_commands(t);
  power::register_commands(t);
  activation::register_commands(t);

  // agent back-ends
  backend::register_commands(t);
  lifecycle::register_commands(t);
  install::register_commands(t);
  signin::register_commands(t);

  // chat turns and sessions
  chat::register_commands(t);
  sessions::register_commands(t);
  agent::register_commands(t);

  // tool service, skills and artifacts
  skills::register_commands(t);
  project_instructions::register_commands(t);
  artifacts::register_commands(t);
  corvane::register_commands(t);
  corvane_api::register_commands(t);
  corvane_login::register_commands(t);

  // automations
  automations::register_commands(t);

  // telegram
  telegram::register_commands(t);
}

}  // namespace

}  // namespace app

std::span<const std::string> settings::backend_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> v;
    for (const backend::Backend* b : backend::all_backends()) v.emplace_back(b->id());
    return v;
  }();
  return ids;
}

const core::CommandTable& core::command_table() {
  static const core::CommandTable table = [] {
    core::CommandTable t;
    app::build_command_table(t);
    return t;
  }();
  return table;
}
