/*
 * Checks the reading of release JSON and the version order that decides whether a release is
 * newer. Both tests walk a table: versions are parsed and compared in pairs, and JSON texts are
 * parsed with a list of platform keys, giving either a URL and version or an error.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace {

// The pre-release rows follow semantic versioning: a pre-release sorts below its release, numeric
// parts compare as numbers (beta.2 before beta.11) and sort below words, and a longer list wins
// when the rest is equal. A leading v and build metadata make no difference.
TEST(UpdateVersion, ComparesBySemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.1.31", "1.1.30", 1},
      {"1.1.30", "1.1.30", 0},
      {"1.1.29", "1.1.30", -1},
      {"1.2.0-beta", "1.1.30", 1},
      {"1.2.0-beta", "1.2.0", -1},
      {"1.1.30-rc.1", "1.1.30", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"v1.1.31", "1.1.30", 1},
      {"1.1.30+build.7", "1.1.30", 0},
      {"1.10.0", "1.9.0", 1},
  };
  for (const auto& c : cases) {
    auto a = manifest::parse_version(c.a), b = manifest::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = manifest::compare(*a, *b);
    // Only the sign of compare's result is relied on, so it is reduced to -1, 0 or 1 first.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Refused are too few or too many parts, leading zeros, and empty pre-release identifiers.
  for (const char* bad : {"garbage", "", "1.1", "1.1.30.1", "01.1.30", "1.1.30-", "1.1.x", "1.1.30-a..b"})
    EXPECT_FALSE(manifest::parse_version(bad)) << bad;
}

TEST(UpdateManifest, ReadsEachForm) {
  // The order is the preference: the key with the bundle kind is tried before the plain one.
  const std::vector<std::string> keys{"linux-x86_64-folder", "linux-x86_64"};
  struct Case {
    const char* what;
    const char* json;
    const char* want_url;  // nullptr: an error containing want_error
    const char* want_error;
  } cases[] = {
      {"platform key", R"({"version":"1.1.31","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"s"}}})",
       "https://h/a", nullptr},
      {"bundle-kind key first",
       R"({"version":"1.1.31","platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"s"},
           "linux-x86_64-folder":{"url":"https://h/kind","signature":"s"}}})",
       "https://h/kind", nullptr},
      {"top level", R"({"version":"1.1.31","url":"https://h/top","signature":"s"})", "https://h/top", nullptr},
      {"name for version", R"({"name":"v1.1.31","url":"https://h/n","signature":"s"})", "https://h/n", nullptr},
      {"other platform only", R"({"version":"1.1.31","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       nullptr, "no platform entry for linux-x86_64-folder or linux-x86_64"},
      {"no signature", R"({"version":"1.1.31","url":"https://h/x"})", nullptr, "no `signature`"},
      {"no version", R"({"url":"https://h/x","signature":"s"})", nullptr, "no `version`"},
      {"garbage version", R"({"version":"garbage","url":"https://h/x","signature":"s"})", nullptr,
       "\"garbage\" is not a semantic version"},
      {"not JSON", "<html>", nullptr, "not a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = manifest::parse(c.json, keys);
    if (c.want_url) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r->url, c.want_url) << c.what;
      // This also covers the "v1.1.31" row, so text holds the version without its v.
      EXPECT_EQ(r->version.text, "1.1.31") << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().find(c.want_error), std::string::npos) << c.what << ": " << r.error();
      EXPECT_NE(r.error().find("release JSON"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
