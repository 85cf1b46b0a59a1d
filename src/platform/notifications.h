// Desktop notifications of the application: one notification with a title and a
// body, behind a small interface so that callers can be tested with a recording
// one.
//
// Linux: org.freedesktop.Notifications on the session bus (GDBus). A server that
// reads markup in bodies ("body-markup" among its capabilities, asked once per
// notifier) gets "&", "<" and ">" escaped; one that shows bodies as plain text
// gets them as they are. Without a
// session bus (no address in the environment and no $XDG_RUNTIME_DIR/bus) the
// call fails at once; nothing is started to provide one.
// macOS: `osascript` with "display notification", title and body passed as
// arguments, never inside the script text.
#pragma once
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification; the error is the system's text.
  virtual std::expected<void, std::string> notify(const std::string& title, const std::string& body) = 0;
};

std::unique_ptr<Notifier> desktop_notifier(Os os);

// "&" → "&amp;", "<" → "&lt;", ">" → "&gt;".
std::string escape_notification_body(std::string_view body);

}  // namespace platform
