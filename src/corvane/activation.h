// The install id and the app activation record: each installation has a random,
// stable id in ~/.zudozudevu/install-id, and the Corvane CLI records an app
// activation with it when the user accepts the consent statements and after each
// Corvane sign-in. Fire and forget: nothing waits for the record or reads it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.h"

namespace activation {

// The stored install id, trimmed; a new version 4 UUID (stored, replacing a
// missing, unreadable or blank file) otherwise. None without HOME. A failure to
// store does not stop the new id from being used.
std::optional<std::string> install_id();

// The CLI's arguments for one activation record.
std::vector<std::string> activation_args(const core::Context& ctx, const std::string& install_id);

// Reads or creates the install id on the calling thread, then runs the CLI in a
// detached task and returns at once. Its outcome goes to stderr only.
void fire_app_activation(const core::Context& ctx);

void register_commands(core::CommandTable& t);

}  // namespace activation
