// Start-up questions answered ahead: the page's first screen waits on a few
// commands that each run a program (the Corvane CLI's version and sign-in, the
// agent programs' versions and sign-ins). Start-up runs them as soon as the
// set-up step has prepared PATH, while the web engine is still loading the
// page, and the page's first call of each then gets that answer instead of
// starting the programs again.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"

namespace startup_answers {

using namespace std::chrono_literals;

// The commands answered ahead (none takes arguments).
const std::vector<std::string>& commands();

// Runs every one of them through the dispatcher, each as its own task.
void start(app::App& app);

// Answers the first call of a command that start() ran: at once when its answer
// is in, or as soon as it comes. False, and nothing is resolved, for any other
// call: a later call, a command start() did not run, or an answer older than
// `fresh_for` (the caller then runs the command afresh).
bool take(app::App& app, const std::string& command, app::Resolver resolve,
          std::chrono::steady_clock::duration fresh_for = 10s);

// When each question was asked and answered (wall clock, ms since the epoch;
// answered is 0 while it runs), for the start-up figures.
struct Asked {
  std::string command;
  int64_t started_ms = 0;
  int64_t answered_ms = 0;
};
std::vector<Asked> asked(app::App& app);

}  // namespace startup_answers
