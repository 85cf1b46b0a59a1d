// The application context: folders, base addresses and time limits in one place.
// Production fills it from constants and the environment; tests fill it with
// temporary folders, loopback addresses and short limits. Each subsystem keeps its
// own section below.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace app {

using namespace std::chrono_literals;

struct Context {
  // --- application layout
  std::filesystem::path exe_dir;                       // folder of the running executable
  std::filesystem::path resource_dir;                  // shipped skills, artifacts (beside the executable here)
  std::optional<std::filesystem::path> app_data_dir;   // per-user application data folder, when resolvable

  // --- agent back-ends

  // --- chat turns and sessions

  // --- tool service

  // --- automations

  // --- telegram

  // The production context, derived from the executable's location and the
  // environment.
  static Context production();
};

}  // namespace app
