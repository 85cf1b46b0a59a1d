/*
 * Pins the compiled-in identity, main window and command grants to literal values, then tries the
 * parsers and matchers behind them on small inputs. The permission tests share the set from
 * permissions::granted(): check() decides by command name, window label and a local-page flag,
 * url_allowed() by URL patterns. Changing the embedded data means changing the expected values
 * here too.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "core/config.h"
#include "core/embedded.h"
#include "support/test_env.h"

TEST(Config, IdentityAndWindowFromTheCompiledData) {
  auto& id = config::identity();
  EXPECT_EQ(id.product_name, "ZudoZudevu");
  EXPECT_EQ(id.identifier, "com.corvane.desktop");
  EXPECT_EQ(id.version, "1.1.30");
  auto& w = config::main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "ZudoZudevu");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1180, 800, 720, 520));
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_EQ(w.background, "#08060f");
}

// Every icon the bundle names is in resources/ and is what its name says.
TEST(Config, BundleIconsExist) {
  auto icons = json::parse(embedded::app_json())["bundle"]["icons"];
  ASSERT_FALSE(icons.empty());
  // Two steps up from the fixtures folder, so a/tests/fixtures leads to a/resources.
  auto resources = testenv::fixtures_dir().parent_path().parent_path() / "resources";
  for (auto& icon : icons) {
    auto name = icon.get<std::string>();
    auto path = resources / name;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << name;
    // Eight bytes cover the longest signature, the PNG one. A shorter file yields a shorter head
    // and fails the comparison.
    std::string head = testenv::read(path).substr(0, 8);
    // Names ending in neither .png nor .icns are held to the ICO header. Its explicit length 4
    // matters: the literal starts with a NUL, so without it the string would be empty and every
    // file would match.
    std::string want = name.ends_with(".png")    ? std::string("\x89PNG\r\n\x1a\n")
                       : name.ends_with(".icns") ? std::string("icns")
                                                 : std::string("\0\0\1\0", 4);
    EXPECT_EQ(head.substr(0, want.size()), want) << name;
  }
}

TEST(Config, MalformedDataIsRejected) {
  EXPECT_FALSE(config::parse_identity("[]", "1"));
  EXPECT_EQ(config::parse_identity(R"({"identifier":"x"})", "1").error(), "missing `productName`");
  // The other sizes are 1, so only the zero width can cause the error.
  EXPECT_EQ(config::parse_window(
                R"({"label":"main","url":"index.html","title":"t","width":0,"height":1,"minWidth":1,"minHeight":1})")
                .error(),
            "`width` must be positive");
}

TEST(Permissions, TheGrantedSet) {
  auto& s = permissions::granted();
  // Exact counts catch a grant added or dropped on its own, even one the table below doesn't name.
  EXPECT_EQ(s.command_count(), 113u);
  EXPECT_EQ(s.windows, (std::vector<std::string>{"main"}));
  EXPECT_EQ(s.allow.size(), 13u);
}

TEST(Permissions, CheckTable) {
  auto& s = permissions::granted();
  // The last four rows are near misses of the granted `plugin:app|version`: an extra part, no
  // command, no plugin name, a capital letter. Names must match whole and case-sensitively.
  struct Case {
    std::string name;
    bool allowed;
  } cases[] = {
      {"plugin:process|restart", true},
      {"plugin:app|version", true},
      {"plugin:app|name", true},
      {"plugin:webview|set_webview_zoom", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:opener|open_url", true},
      {"plugin:notification|request_permission", true},
      {"plugin:window|close", false},
      {"plugin:window|set_size", false},
      {"plugin:webview|set_webview_size", false},
      {"plugin:process|exit", false},
      {"plugin:autostart|enable", false},
      {"plugin:autostart|is_enabled", false},
      {"plugin:app|version|x", false},
      {"plugin:app", false},
      {"plugin:|version", false},
      {"plugin:App|version", false},
  };
  for (auto& c : cases) {
    auto r = permissions::check(s, c.name, "main", true);
    EXPECT_EQ(bool(r), c.allowed) << c.name;
    if (!c.allowed) {
      EXPECT_EQ(r.error(), "Command " + c.name + " not allowed by ACL");
    }
  }
  // The table allows this command for "main", so the window label alone causes the refusal, and
  // the error text is the same as for an ungranted command.
  EXPECT_EQ(permissions::check(s, "plugin:app|version", "other", true).error(),
            "Command plugin:app|version not allowed by ACL");
  EXPECT_FALSE(permissions::check(s, "plugin:app|version", "main", false)) << "grants hold for the local page only";
}

TEST(Permissions, OpenerUrlScope) {
  auto& s = permissions::granted();
  // The settings scheme is granted for the notifications pane only, not as a whole. A leading
  // space or a missing slash is enough to refuse an otherwise good URL.
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+123", true},
      {"x-apple.systempreferences:com.apple.preference.notifications", true},
      {"x-apple.systempreferences:com.apple.preference.security", false},
      {"x-apple.systempreferences:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {" https://example.com", false},
      {"https:/example.com", false},
      {"", false},
  };
  for (auto& c : cases) EXPECT_EQ(permissions::url_allowed(s, c.url), c.allowed) << c.url;

  // Works on a copy, so the set other tests read keeps its own deny list.
  permissions::PermissionSet denying = s;
  denying.url_deny = {"https://bad.example/*"};
  EXPECT_FALSE(permissions::url_allowed(denying, "https://bad.example/x"));
  EXPECT_TRUE(permissions::url_allowed(denying, "https://good.example/x"));
}

TEST(Permissions, GlobMatch) {
  EXPECT_TRUE(permissions::glob_match("a*b*c", "aXXbYYc"));
  EXPECT_TRUE(permissions::glob_match("*", ""));
  EXPECT_FALSE(permissions::glob_match("a*b", "aXXbY"));
  // The star has to take "bb" here; stopping at the first b would leave text over, and a pattern
  // must cover the whole text.
  EXPECT_TRUE(permissions::glob_match("a*b", "abbb"));
}
