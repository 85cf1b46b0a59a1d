// Waiting in tests for something another thread or process brings about.
#pragma once
#include <chrono>
#include <functional>

namespace testenv {

// Checks `pred` every `period` until it holds or `limit` has passed, and
// answers whether it held (it is checked once more at the limit, and once
// only with a zero limit). The default limit is generous: a loaded machine
// can be slow to start a program or deliver a signal, and a wait that ends
// early costs nothing.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds period = std::chrono::milliseconds(10));

}  // namespace testenv
