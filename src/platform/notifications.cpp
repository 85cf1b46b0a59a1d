/*
 * Shows notifications either by a D-Bus call or by running osascript, as desktop_notifier chooses.
 * Both ways block the calling thread until there is an answer or a timeout. The D-Bus way first
 * makes sure a bus exists, then converts the texts to UTF-8, and escapes the body only if the
 * server reads markup. That last answer is the only state kept between calls, and a mutex guards
 * it.
 */
#include "platform/notifications.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include <gio/gio.h>

#include "base/process.h"
#include "base/text.h"

namespace platform {

namespace {

constexpr const char* kAppName = "ZudoZudevu";

// Only a bus that is already there: GLib would otherwise try to autolaunch one.
bool session_bus_known() {
  // A non-empty address is accepted untested; if nothing listens there, connecting reports the
  // error.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run) return false;
  struct stat st {};
  return ::stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Copies the message before freeing the error that owns it, and leaves err null so the caller can
// pass it to another GLib call.
std::string take_error(GError*& err, const char* fallback) {
  std::string m = err && err->message ? err->message : fallback;
  g_clear_error(&err);
  return m;
}

// Serves as both the bus name and the interface name in the calls below.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

class DbusNotifier : public Notifier {
 public:
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
    if (!session_bus_known()) return std::unexpected(std::string("no session bus"));
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) return std::unexpected(take_error(err, "no session bus"));
    // GVariant strings must be UTF-8.
    std::string summary = text::utf8_lossy(title);
    std::string text = text::utf8_lossy(body);
    if (reads_markup(bus)) text = escape_notification_body(text);
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The call takes over the floating parameter tuple, and building that tuple uses up both
    // builders, so none of them is freed here. The 0 replaces no earlier notification, and -1
    // leaves the expiry to the server.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kName, kPath, kName, "Notify",
        g_variant_new("(susssasa{sv}i)", kAppName, 0u, "", summary.c_str(), text.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    // GLib shares the session connection within the process, so this gives up only our own
    // reference.
    g_object_unref(bus);
    if (!reply) return std::unexpected(take_error(err, "notification failed"));
    g_variant_unref(reply);
    return {};
  }

 private:
  // Whether the server reads markup in bodies ("body-markup"); asked once. A
  // server that cannot say is taken to read it, the safe side for its text.
  bool reads_markup(GDBusConnection* bus) {
    {
      // The lock covers the cached value, not the bus call, so a slow server does not hold it. Two
      // first callers may therefore both ask, which does no harm.
      std::lock_guard lk(m_);
      if (markup_) return *markup_;
    }
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kName, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    // The assumed answer is not stored, so the next notification asks again.
    if (!reply) {
      g_clear_error(&err);
      return true;
    }
    bool markup = false;
    GVariantIter* caps = nullptr;
    gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &caps);
    // The loop frees cap on each turn; leaving it early would leak the current string.
    while (g_variant_iter_loop(caps, "s", &cap))
      if (g_strcmp0(cap, "body-markup") == 0) markup = true;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    std::lock_guard lk(m_);
    markup_ = markup;
    return markup;
  }

  std::mutex m_;
  // Empty until the server has answered once.
  std::optional<bool> markup_;
};

class OsascriptNotifier : public Notifier {
 public:
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
    proc::Options o;
    // The texts are arguments after a fixed first one, so neither is read as
    // script nor as an option.
    o.argv = {"osascript",
              "-e",
              "on run argv",
              "-e",
              "display notification (item 3 of argv) with title (item 2 of argv)",
              "-e",
              "end run",
              "notification",
              title,
              body};
    auto out = proc::run(o, std::chrono::seconds(10));
    // Three failures are told apart in order: not started, out of time, and a non-zero exit, which
    // reports the trimmed standard error.
    if (!out) return std::unexpected("osascript failed: " + out.error());
    if (out->timed_out) return std::unexpected(std::string("osascript failed: timed out"));
    if (!out->status.success()) {
      std::string err(text::trim(text::utf8_lossy(out->err)));
      return std::unexpected(err.empty() ? std::string("command failed") : err);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier(Os os) {
  if (os == Os::Mac) return std::make_unique<OsascriptNotifier>();
  return std::make_unique<DbusNotifier>();
}

// Works in one pass, so inserted entities are not escaped again: "a<b & c" becomes "a&lt;b &amp;
// c". Text that is already escaped does get escaped a second time.
std::string escape_notification_body(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace platform
