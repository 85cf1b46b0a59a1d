#include "shell/builtins.h"

#include <sys/utsname.h>

#include <cmath>
#include <cstring>

#include "base/process.h"
#include "base/tasks.h"
#include "core/config.h"
#include "shell/permissions.h"

namespace builtins {

using namespace std::chrono_literals;

std::string opener_program() {
  struct utsname u {};
  if (::uname(&u) == 0 && std::strcmp(u.sysname, "Darwin") == 0) return "open";
  return "xdg-open";
}

void open_url(const std::string& url, core::Resolver resolve) {
  if (!permissions::url_allowed(permissions::granted(), url)) {
    resolve(std::unexpected("Not allowed to open url " + url));
    return;
  }
  tasks::spawn([url, resolve = std::move(resolve)] {
    proc::Options o;
    o.argv = {opener_program(), url};
    o.out = proc::Stdio::Null;
    o.err = proc::Stdio::Null;
    o.new_session = true;  // the opened program outlives this process
    auto child = proc::spawn(o);
    if (!child) return resolve(std::unexpected(o.argv[0] + ": " + child.error()));
    // Openers hand over and exit; one that stays (it runs the browser itself)
    // is left running and counts as success.
    auto status = child->wait_for(5s);
    if (status && !status->success()) return resolve(std::unexpected(o.argv[0] + " failed: " + status->to_string()));
    resolve(nullptr);
  });
}

const std::map<std::string, core::ArgKeys>& commands() {
  static const std::map<std::string, core::ArgKeys> table = {
      {"plugin:app|version", {}},
      {"plugin:app|name", {}},
      {"plugin:opener|open_url", {"url"}},
      {"plugin:webview|set_webview_zoom", {"value"}},
      {"plugin:notification|is_permission_granted", {}},
      {"plugin:notification|request_permission", {}},
      {"plugin:process|restart", {}},
      {"plugin:window|start_dragging", {}},
      {"plugin:window|internal_toggle_maximize", {}},
      {"plugin:updater|check", {}},
      {"plugin:updater|download", {}},
      {"plugin:updater|install", {}},
      {"plugin:updater|download_and_install", {}},
  };
  return table;
}

void invoke(core::App& app, Host& host, const std::string& name, const json& args, core::Resolver resolve) {
  auto known = commands().find(name);
  if (known == commands().end()) return resolve(std::unexpected(core::not_found_text(name)));
  auto b = permissions::split_builtin(name);
  std::string key = b ? b->group + "|" + b->command : "";
  core::Args a(name, args.is_object() ? args : json::object(), known->second);
  try {
    if (key == "app|version") return resolve(ojson(config::identity().version));
    if (key == "app|name") return resolve(ojson(config::identity().product_name));
    if (key == "opener|open_url") return open_url(a.str("url"), std::move(resolve));
    if (key == "webview|set_webview_zoom") {
      const json& v = a.value("value");
      if (!v.is_number()) a.fail("value", core::invalid_type(v, "f64"));
      double f = v.get<double>();
      if (!std::isfinite(f) || f <= 0) a.fail("value", "zoom factor must be a positive number");
      host.set_zoom(f);
      return resolve(nullptr);
    }
    // This platform has no per-application notification permission: always granted.
    if (key == "notification|is_permission_granted") return resolve(true);
    if (key == "notification|request_permission") return resolve("granted");
    if (key == "process|restart") return host.restart();
    if (b && b->group == "updater" && host.updater(app, b->command, resolve)) return;
    if (key == "window|start_dragging") {
      host.start_dragging();
      return resolve(nullptr);
    }
    if (key == "window|internal_toggle_maximize") {
      host.toggle_maximize();
      return resolve(nullptr);
    }
  } catch (const core::ArgError& e) {
    return resolve(std::unexpected(std::string(e.what())));
  }
  resolve(std::unexpected(core::not_found_text(name)));
}

}  // namespace builtins
