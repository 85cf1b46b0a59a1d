// Drives the zz-dispatch test program: JSON request lines in, answer and event
// lines out, read with time limits so a stuck command fails the test instead of
// hanging it.
#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"

namespace testenv {

class DispatchDriver {
 public:
  // Starts zz-dispatch with these environment changes (set, or remove on nullopt)
  // and options.
  explicit DispatchDriver(std::map<std::string, std::optional<std::string>> env, std::vector<std::string> options = {});
  ~DispatchDriver();

  void send(int id, const std::string& cmd, const json& args);
  // The next output line, parsed; nullopt when none came within the limit or the
  // program ended.
  std::optional<json> next(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every line up to and including the answer with this id (empty on time-out).
  std::vector<json> until_answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  std::optional<proc::Child> child_;
  std::string buf_;
};

}  // namespace testenv
