// The Corvane CLI: where it is found and how it is run, and the page's commands
// that one CLI run can answer.
#pragma once
#include <string>

#include "app/context.h"

namespace corvane {

// The program to start for the CLI: the file "corvane" beside the executable when
// it exists, else the bare name "corvane" to be found through PATH. Worked out at
// every call so that a removal or an installation is noticed at once.
std::string corvane_bin(const app::Context& ctx);

}  // namespace corvane
