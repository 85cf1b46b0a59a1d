/*
 * Polls on the steady clock, so setting the system time cannot stretch or shorten a wait.
 */
#include "support/wait.h"

#include <algorithm>
#include <thread>

namespace testenv {

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit, std::chrono::milliseconds period) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // With 4 ms left and a 10 ms period this sleeps 4 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(period, deadline - now));
  }
  return true;
}

}  // namespace testenv
