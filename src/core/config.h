// The application's fixed configuration: identity, links and the window "main",
// read from the data compiled in from config/. Parsed once, read-only after.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Identity {
  std::string product_name;
  std::string identifier;
  std::string version;  // the build's one version constant
  std::vector<std::string> authors;
  std::string docs_url;
  std::string new_issue_url;
};

struct Window {
  std::string label;
  std::string url;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true;
  bool drag_drop_enabled = false;
  std::string background;  // first-paint colour where the window cannot be transparent, "#rrggbb"
};

// The updater's settings: where releases are announced ("{{target}}" in an
// address stands for the operating system's name) and the minisign public key
// that signs them (Base64 of the key file). Plain HTTP is never allowed.
struct Updater {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

std::expected<Identity, std::string> parse_identity(std::string_view json_text, std::string version);
// From the application configuration's "plugins"."updater".
std::expected<Updater, std::string> parse_updater(std::string_view app_json_text);
std::expected<Window, std::string> parse_window(std::string_view json_text);

// The compiled-in configuration. A malformed one is a build defect and throws
// std::logic_error on first use.
const Identity& identity();
const Window& main_window();
const Updater& updater();

}  // namespace config
