/*
 * Sends requests to a small server on this machine and checks that any HTTP answer, even a 404,
 * counts as a result, while a timeout and a refused connection come back as errors of different
 * kinds.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include "support/http_server.h"

using namespace std::chrono_literals;

TEST(Http, RequestsAgainstALoopbackServer) {
  testenv::HttpServer server([](const testenv::HttpRequest& r) {
    if (r.path == "/missing") return testenv::HttpResponse{404, "nope"};
    // The delay must outlast the 200ms limit of the request below, or that request would succeed.
    if (r.path == "/slow") return testenv::HttpResponse{200, "late", "text/plain", {}, 2000};
    return testenv::HttpResponse{200, r.method + ":" + r.body};
  });
  auto ok = http::send({.method = "POST", .url = server.base_url() + "/x?q=1", .body = std::string("{\"a\":1}")});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "POST:{\"a\":1}");
  EXPECT_EQ(ok->headers.at("content-type"), "application/json");
  // The target keeps the query string as it was sent.
  EXPECT_EQ(server.requests().at(0).target, "/x?q=1");

  auto missing = http::send({.url = server.base_url() + "/missing"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status_text(), "404 Not Found");

  auto slow = http::send({.url = server.base_url() + "/slow", .timeout = 200ms});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, http::ErrorKind::Timeout);

  // Nothing listens on port 1.
  auto refused = http::send({.url = "http://127.0.0.1:1/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::Connect);
}
