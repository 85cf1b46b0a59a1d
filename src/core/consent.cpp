#include "core/consent.h"

namespace consent {

void register_commands(app::CommandTable& t) {
  t.add_sync("consent_version", {}, [](app::App&, const app::Args&) -> app::Result { return ojson(kConsentVersion); });
}

}  // namespace consent
