// The terms version the user accepts; the activation record sends the same text.
#pragma once
#include "core/dispatcher.h"

namespace consent {
inline constexpr const char* kConsentVersion = "1.5";
void register_commands(core::CommandTable& t);
}  // namespace consent
