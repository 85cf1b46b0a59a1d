// A desktop notification server for tests: owns org.freedesktop.Notifications on
// the session bus and appends one JSON line per Notify call to the file named by
// its argument: {"app":...,"summary":...,"body":...}. Its capabilities are "body"
// and "body-markup", or only "body" with --plain (a server that shows markup as
// text); each GetCapabilities call appends a line to OUTPUT.capabilities. Prints
// "ready" once it owns the name; ends on SIGTERM or when the bus goes away.
#include <cstdio>
#include <string>

#include <gio/gio.h>
#include <glib-unix.h>

namespace {

// GDBus checks each incoming call against this XML before on_call runs, so a Notify with other
// argument types is refused and the fixed format string in on_call always fits.
const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

std::string out_path;
bool plain = false;
// Counting starts at 1 because the notification protocol reserves 0, which in a request means that
// nothing is replaced.
guint32 next_id = 1;
GMainLoop* loop = nullptr;

std::string json_string(const char* s) {
  std::string o = "\"";
  for (const char* p = s; *p; ++p) {
    // Unsigned, because where char is signed the bytes of a UTF-8 sequence would be negative and
    // fall into the control-byte branch; this way they pass through unchanged.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') o += '\\', o += static_cast<char>(c);
    else if (c == '\n') o += "\\n";
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else o += static_cast<char>(c);
  }
  return o + "\"";
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    gint32 timeout;
    // The & strings point into params, so they need no freeing but are valid only as long as
    // params is. The two null pointers skip the actions array and the hints.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, &timeout);
    std::string line = "{\"app\":" + json_string(app) + ",\"summary\":" + json_string(summary) +
                       ",\"body\":" + json_string(body) + "}\n";
    // The file is closed before the reply goes out, so a caller that has its answer can already
    // read the line. If the file can't be opened, the call is still answered.
    if (FILE* f = std::fopen(out_path.c_str(), "a")) {
      std::fputs(line.c_str(), f);
      std::fclose(f);
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", next_id++));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    if (FILE* f = std::fopen((out_path + ".capabilities").c_str(), "a")) {
      std::fputs("GetCapabilities\n", f);
      std::fclose(f);
    }
    // The list ends at the first null, so with plain set the second slot cuts it down to "body".
    const gchar* caps[] = {"body", plain ? nullptr : "body-markup", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else {
    // Only GetServerInformation can get here, since the XML declares no fourth method.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "zz-notification-server", "tests", "1", "1.2"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  plain = argc == 3 && std::string(argv[2]) == "--plain";
  // Three arguments pass only if the last one is --plain; any other word leaves plain false and
  // ends in the usage message.
  if (argc != 2 && !plain) {
    std::fprintf(stderr, "usage: zz-notification-server OUTPUT [--plain]\n");
    return 2;
  }
  out_path = argv[1];
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &err);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the object in place.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                    nullptr, &err);
  loop = g_main_loop_new(nullptr, FALSE);
  // The callbacks run from the main loop. The second one also fires when the name can't be
  // obtained, for example because another server holds it, and then the program ends without
  // printing "ready".
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(loop); }, nullptr, nullptr);
  // GLib runs this handler from the main loop rather than in signal context, which is what makes
  // quitting the loop from it permissible.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_main_loop_run(loop);
  return 0;
}
