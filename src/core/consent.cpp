/*
 * Answers the page's request for the terms version with the compiled-in constant.
 */
#include "core/consent.h"

namespace consent {

void register_commands(core::CommandTable& t) {
  t.add_sync("consent_version", {},
             [](core::App&, const core::Args&) -> core::Result { return ojson(kConsentVersion); });
}

}  // namespace consent
