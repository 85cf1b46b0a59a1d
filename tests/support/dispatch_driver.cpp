/*
 * Runs the dispatch program as a child and exchanges one JSON object per line with it: send()
 * writes requests to its input, next() cuts lines out of buf_, and until_answer() repeats next()
 * until the wanted id turns up. If the child couldn't be started, child_ stays empty, sends do
 * nothing and reads return nothing.
 */
#include "support/dispatch_driver.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "support/test_env.h"

namespace testenv {

DispatchDriver::DispatchDriver(std::map<std::string, std::optional<std::string>> env,
                               std::vector<std::string> options) {
  proc::Options o;
  o.argv = {(binary_dir() / "tests/zz-dispatch").string()};
  o.argv.insert(o.argv.end(), options.begin(), options.end());
  o.env = std::move(env);
  o.in = proc::Stdio::Pipe;
  o.err = proc::Stdio::Inherit;
  auto c = proc::spawn(o);
  if (c) child_ = std::move(*c);
}

// Closing the input lets the child end by itself; SIGKILL follows only after 20 seconds.
DispatchDriver::~DispatchDriver() {
  if (!child_) return;
  child_->close_stdin();
  if (!child_->wait_for(std::chrono::seconds(20))) child_->signal(SIGKILL);
  child_->wait();
}

void DispatchDriver::send(int id, const std::string& cmd, const json& args) {
  if (child_) child_->write_stdin(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
}

// Buffered lines are served before the deadline is looked at. One read may bring several lines or
// part of one, and the remainder waits in buf_ for the next call.
std::optional<json> DispatchDriver::next(std::chrono::milliseconds limit) {
  if (!child_) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return json::parse(line);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{child_->stdout_fd(), POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(child_->stdout_fd(), chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

// The answer is the last element, after everything that came before it. On a timeout the lines
// gathered so far are dropped and the result is empty.
std::vector<json> DispatchDriver::until_answer(int id, std::chrono::milliseconds limit) {
  std::vector<json> out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = next(std::max(left, std::chrono::milliseconds(1)));
    if (!line) return {};
    out.push_back(*line);
    if (line->contains("id") && (*line)["id"] == id) return out;
  }
}

}  // namespace testenv
