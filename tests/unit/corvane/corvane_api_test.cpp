/*
 * Tests a Corvane tool call from its pure helpers (words, flags, cache keys, lifetimes) up to the
 * dispatched commands. ApiEnv puts a fake daemon before the fake CLI, so a test chooses who
 * answers and then counts daemon requests and logged runs. A read asks the daemon, falls back to
 * the CLI and has its result cached; a tool that changes state is neither shared nor cached, and
 * reaches the CLI only if the daemon never got the request. The FAKE_CORVANE_ variables belong to
 * the whole process, so tests set them after their Env exists.
 */
#include "corvane/corvane_api.h"

#include <future>

#include <gtest/gtest.h>

#include "corvane_fixture.h"

using namespace corvane_test;
using corvane_api::Cache;
using corvane_api::Clock;

namespace {

// Replaces any earlier value and restores nothing itself; the ScopedEnv members of Env cover the
// names set here.
void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

using Strings = std::vector<std::string>;

// An Env whose daemon is up and answers every tool with a tool error, so each
// uncached read ends in one CLI run.
struct ApiEnv : Env {
  // The Env base outlives this member: the daemon stops before Env's destructor waits for
  // background tasks.
  FakeDaemon daemon;
  // Env cleared the up mark, and a good health check sets it again. That mark is why a test sees
  // one daemon request, not two, when the tool answers with an error.
  ApiEnv() {
    // Replaces the closed port from short_context; the health checks below need a listener.
    daemon.attach(ctx());
    daemon.set_tool({400, R"({"error":"daemon says no"})"});
    // A loaded machine may miss one short health probe: the daemon being up is
    // where the tests start, not what they check.
    EXPECT_TRUE(testenv::wait_until([&] { return corvane_serve::serve_healthy(ctx()); }, 30s, 100ms));
  }
  // Sends the object form of the arguments. Omitted params travel as an explicit null, not as a
  // missing key.
  core::Result api(const std::string& tool, json params = nullptr) {
    return call("corvane_api", {{"args", {{"tool", tool}, {"params", params}}}});
  }
};

}  // namespace

// Underscores split the tool name into words, except for some leading pairs that stay one
// hyphenated word: virtual_account_offramp_initiate gives virtual-account, offramp, initiate. A
// doubled underscore leaves an empty word and is not collapsed.
TEST(CorvaneApi, ToolsBecomeCliWordsAndFlags) {
  struct Words {
    std::string tool;
    Strings want;
  } words[] = {{"wallet_keychain_backup", {"wallet", "keychain", "backup"}},
               {"prediction_market_position_buy", {"prediction-market", "position", "buy"}},
               {"virtual_account_offramp_initiate", {"virtual-account", "offramp", "initiate"}},
               {"zelo_card_retrieve", {"zelo-card", "retrieve"}},
               {"x402_request", {"x402", "request"}},
               {"token_prediction_market", {"token", "prediction", "market"}},  // only a leading match is rewritten
               {"a__b", {"a", "", "b"}}};
  for (auto& w : words) EXPECT_EQ(corvane_api::argv_prefix(w.tool), w.want) << w.tool;

  // Null, false and an empty array give no flag, true gives a bare one, an array repeats the flag
  // for each element and a nested object becomes one JSON text. Flags follow the sorted key order,
  // so z, b, a_b comes out as --a-b, --b, --z.
  struct Flags {
    json params;
    Strings want;
  } flags[] = {
      {nullptr, {}},
      {json::array({"a"}), {}},
      {{{"wallet_name", nullptr}}, {}},
      {{{"wallet_name", false}}, {}},
      {{{"wallet_name", true}}, {"--wallet-name"}},
      {{{"wallet_name", 5}}, {"--wallet-name", "5"}},
      {{{"wallet_name", 1.5}}, {"--wallet-name", "1.5"}},
      {{{"wallet_name", "my wallet"}}, {"--wallet-name", "my wallet"}},
      {{{"wallet_name", json::array({"a", 1, nullptr})}},
       {"--wallet-name", "a", "--wallet-name", "1", "--wallet-name", "null"}},
      {{{"wallet_name", json::array()}}, {}},
      {{{"wallet_name", {{"z", 1}, {"a", "x"}}}}, {"--wallet-name", R"({"a":"x","z":1})"}},
      {{{"z", 1}, {"b", 2}, {"a_b", 3}}, {"--a-b", "3", "--b", "2", "--z", "1"}},
  };
  for (auto& f : flags) EXPECT_EQ(corvane_api::render_flags(f.params), f.want) << f.params.dump();
}

TEST(CorvaneApi, CacheKeysAndLifetimes) {
  // The same content written in two key orders must give one key, or equal calls would miss each
  // other's answers.
  auto k1 = corvane_api::cache_key("token_search", json::parse(R"({"q":"sol","limit":5})"));
  auto k2 = corvane_api::cache_key("token_search", json::parse(R"({"limit":5,"q":"sol"})"));
  EXPECT_EQ(k1, k2);
  EXPECT_EQ(k1.size(), 64u);
  EXPECT_EQ(k1.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Null and an empty object carry no parameters either way, yet they do not share an entry.
  EXPECT_NE(corvane_api::cache_key("token_search", nullptr), corvane_api::cache_key("token_search", json::object()));
  EXPECT_NE(corvane_api::cache_key("token_search", nullptr), corvane_api::cache_key("token_list", nullptr));

  using namespace std::chrono_literals;
  // The last word of a name does not settle the lifetime: token_list keeps 300 s,
  // token_balance_list 30 s and token_price_list 5 s.
  struct Case {
    const char* tool;
    std::chrono::seconds want;
  } cases[] = {{"token_balance_list", 30s},    {"token_list", 300s},         {"wallet_list", 300s},
               {"token_search", 300s},         {"token_retrieve", 300s},     {"token_price_list", 5s},
               {"prediction_market_list", 5s}, {"wallet_pnl_retrieve", 30s}, {"transaction_list", 30s},
               {"card_onboarding_check", 30s}};
  for (auto& c : cases) EXPECT_EQ(corvane_api::cache_ttl_for_tool(c.tool), c.want) << c.tool;
}

TEST(CorvaneApi, CacheEvictsByInsertionOrderAndExpires) {
  Cache cache;
  // One instant serves the inserts and lookups of this first cache, so entries can leave it only
  // through the size limit, not through age.
  auto t0 = Clock::now();
  // Inserts 65 entries, k0 to k64, one more than fits, so the last insert pushes out k0.
  for (int i = 0; i <= 64; ++i) cache.insert("k" + std::to_string(i), ojson(i), std::chrono::seconds(300), t0);
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_FALSE(cache.get("k0", t0));
  EXPECT_TRUE(cache.get("k1", t0));  // a hit does not move it up...
  cache.insert("k65", ojson(65), std::chrono::seconds(300), t0);
  EXPECT_FALSE(cache.get("k1", t0));                             // ...so it is the next to go
  // The cache holds k2 to k65 here. Putting k2 in again keeps the size at 64 and makes k3 the
  // oldest, so k66 pushes out k3 and not k2.
  cache.insert("k2", ojson(-2), std::chrono::seconds(300), t0);  // re-inserting moves to the back
  cache.insert("k66", ojson(66), std::chrono::seconds(300), t0);
  EXPECT_EQ(*cache.get("k2", t0), ojson(-2));
  EXPECT_FALSE(cache.get("k3", t0));

  Cache errors;
  errors.insert("e", std::unexpected(std::string("boom")), corvane_api::kErrorTtl, t0);
  // An entry as old as its lifetime is still served; one millisecond later it is not.
  auto hit = errors.get("e", t0 + corvane_api::kErrorTtl);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->error(), "boom");
  EXPECT_FALSE(errors.get("e", t0 + corvane_api::kErrorTtl + std::chrono::milliseconds(1)));
  EXPECT_EQ(errors.size(), 0u);  // an expired entry goes when looked up
}

// A read that arrives during an equal read waits for that run and reports cached as true, though
// nothing was stored when it began.
TEST(CorvaneApi, OverlappingReadsShareOneRun) {
  ApiEnv env;
  set("FAKE_CORVANE_DELAY", "0.4");
  set("FAKE_CORVANE_STDOUT", R"({"tokens":["SOL"]})");
  json params = {{"query", "sol"}, {"limit", 5}};
  // The launch policy matters: a deferred call would not start before first.get(), and the wait
  // below would see no run.
  auto first = std::async(std::launch::async, [&] { return env.api("token_search", params); });
  // The second call starts once the first one's CLI run is under way.
  ASSERT_TRUE(testenv::wait_until([&] { return !env.runs().empty(); }));
  // The 0.4 s delay keeps the first run open, so this call joins it rather than finding a finished
  // answer.
  auto second = env.api("token_search", params);
  auto a = first.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(a->dump(), R"({"data":{"tokens":["SOL"]},"cached":false})");
  EXPECT_EQ(second->dump(), R"({"data":{"tokens":["SOL"]},"cached":true})");
  auto third = env.api("token_search", params);
  EXPECT_EQ((*third)["cached"], true);
  // Three calls left one line in the log: --json first, then the tool's words, then the flags by
  // name.
  EXPECT_EQ(env.runs(), (std::vector<Strings>{{"--json", "token", "search", "--limit", "5", "--query", "sol"}}));
}

// Two equal transfers are two orders, so both must reach the daemon even when they overlap.
TEST(CorvaneApi, StateChangingToolsAreNeverSharedOrCached) {
  ApiEnv env;
  // The last field holds the answer back for 300 ms, which gives the second call time to overlap
  // the first.
  env.daemon.set_tool({200, R"({"tx":"0x1"})", "application/json", {}, 300});
  json params = {{"to", "abc"}, {"amount", 1}};
  auto first = std::async(std::launch::async, [&] { return env.api("token_transfer", params); });
  // The second call starts while the first one's request is with the daemon.
  ASSERT_TRUE(testenv::wait_until([&] { return env.daemon.tool_requests() >= 1; }));
  auto second = env.api("token_transfer", params);
  auto a = first.get();
  ASSERT_TRUE(a && second);
  EXPECT_EQ(a->dump(), R"({"data":{"tx":"0x1"},"cached":false})");
  EXPECT_EQ(second->dump(), R"({"data":{"tx":"0x1"},"cached":false})");
  // Exactly two requests also rules out that either call was repeated.
  EXPECT_EQ(env.daemon.tool_requests(), 2u);
}

// Once a request may have reached the daemon, sending it again by any route could make the
// transfer twice. Whatever the daemon step ended with is therefore the caller's answer, be it a
// timeout or a refusal.
TEST(CorvaneApi, StateChangingToolRunsOnceWhenTheDaemonMayHaveIt) {
  ApiEnv env;
  set("FAKE_CORVANE_STDOUT", R"({"tx":"cli"})");
  // The request timed out: the daemon may have made the transfer, so neither the
  // daemon nor the CLI is asked again. The daemon holds its answer far past the
  // limit, and the limit leaves a loaded machine room to deliver the request.
  env.ctx().corvane_request_timeout = 2s;
  env.daemon.set_tool({200, R"({"tx":"0x1"})", "application/json", {}, 60'000});
  auto r = env.api("token_transfer", {{"amount", 1}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cv serve unreachable: ")) << r.error();
  // This phrase joins a daemon error to a CLI error, so its absence shows that the CLI step was
  // not tried.
  EXPECT_EQ(r.error().find("also failed"), std::string::npos);
  EXPECT_EQ(env.daemon.tool_requests(), 1u);
  EXPECT_EQ(env.runs_of("--json"), 0u);
  // The daemon's own refusal is the answer too.
  env.daemon.set_tool({500, R"({"error":"insufficient funds"})"});
  EXPECT_EQ(env.api("token_transfer", {{"amount", 1}}).error(), "insufficient funds (HTTP 500 Internal Server Error)");
  EXPECT_EQ(env.runs_of("--json"), 0u);
  // A read in the same spot is retried and falls back, as reads may.
  env.daemon.set_tool({200, "{}", "application/json", {}, 60'000});
  // Repeating a read changes nothing. The 2 s limit set above ends an unanswered request early
  // enough for the fallback to finish within the 30 s that call waits.
  auto read = env.api("wallet_list");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["data"]["tx"], "cli");
  // The log covers the whole test, so this single run is the read's and the transfers added none.
  EXPECT_EQ(env.runs_of("--json"), 1u);
}

// The counterpart of the test before: a refused connection proves that the request was not
// delivered, so the CLI may carry out the transfer without doubling it.
TEST(CorvaneApi, StateChangingToolUsesTheCliWhenNoDaemonRuns) {
  Env env;  // nothing listens on the daemon's port
  set("FAKE_CORVANE_STDOUT", R"({"tx":"cli"})");
  // The array form of the arguments: the tool, then its params.
  auto r = env.call("corvane_api", {{"args", {"token_transfer", {{"amount", 1}}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"data":{"tx":"cli"},"cached":false})");
  EXPECT_EQ(env.runs_of("--json"), 1u);
  EXPECT_TRUE(env.wait_runs_of("serve", 1));  // it did try to bring the daemon up first
  set("FAKE_CORVANE_EXIT", "1");
  set("FAKE_CORVANE_STDERR", "no funds");
  r = env.call("corvane_api", {{"args", {"token_transfer", {{"amount", 1}}}}});
  ASSERT_FALSE(r);
  // When both steps fail, the CLI's text leads and the daemon's follows in brackets.
  EXPECT_TRUE(r.error().starts_with("no funds (cv serve also failed: cv serve unreachable: ")) << r.error();
}

TEST(CorvaneApi, FailuresCombineAndAreCachedBriefly) {
  ApiEnv env;
  set("FAKE_CORVANE_EXIT", "1");
  set("FAKE_CORVANE_STDERR", " cli says no\n");
  auto r = env.api("token_list");
  ASSERT_FALSE(r);
  // The CLI's text loses its outer white space before the two are joined: " cli says no\n" becomes
  // "cli says no".
  EXPECT_EQ(r.error(), "cli says no (cv serve also failed: daemon says no (HTTP 400 Bad Request))");
  EXPECT_EQ(env.daemon.tool_requests(), 1u);  // up and answering: not asked twice
  // Answered from the stored error, which is why the two counts below stay at 1.
  EXPECT_EQ(env.api("token_list").error(), r.error());
  EXPECT_EQ(env.runs_of("--json"), 1u);
  EXPECT_EQ(env.daemon.tool_requests(), 1u);

  // Daemon down: the daemon step's own retry shows inside the combined error.
  env.ctx().corvane_serve_port = closed_port();
  // The mark belongs to the process, not to a port, so a new port alone would leave the daemon
  // marked as up.
  corvane_serve::set_serve_marked_up(false);
  // Another tool than before, since token_list would still return its stored error.
  auto down = env.api("wallet_list");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("cli says no (cv serve also failed: cv serve unreachable: ")) << down.error();
  EXPECT_NE(down.error().find(" (after ensure; first: cv serve unreachable: "), std::string::npos) << down.error();
  // Two brackets close here: the inner one ends the first attempt's error, the outer one the whole
  // daemon part.
  EXPECT_TRUE(down.error().ends_with("))")) << down.error();
}

// Blank output is a success with null data. Text that does not parse fails the CLI step and is
// joined with the daemon's error like any other failure.
TEST(CorvaneApi, CliOutputForms) {
  ApiEnv env;
  set("FAKE_CORVANE_STDOUT", "\n");
  auto r = env.api("token_list");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"data":null,"cached":false})");
  set("FAKE_CORVANE_STDOUT", "not json");
  // Not token_list again: its null answer is cached and would hide the new output.
  auto bad = env.api("wallet_list");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("parse wallet_list: ")) << bad.error();
  EXPECT_TRUE(bad.error().ends_with(" (cv serve also failed: daemon says no (HTTP 400 Bad Request))"));
}

// A tool name ends up in the request path and in the CLI words, and a key becomes a flag, so both
// are checked first. The key limit=9, for one, would turn into --limit=9 and bring a value of its
// own.
TEST(CorvaneApi, NamesAndKeysThatWouldBecomePathsOrFlagsAreRefused) {
  ApiEnv env;
  const std::string kKeyRule = ": it may not be empty, start with -, or hold =, white space or control characters";
  struct Case {
    std::string tool;
    json params;
    std::string want;
  } cases[] = {
      {"../health", nullptr, "invalid tool name '../health': use letters, digits, _ and - only, not first"},
      {"token search", nullptr, "invalid tool name 'token search': use letters, digits, _ and - only, not first"},
      {"-h", nullptr, "invalid tool name '-h': use letters, digits, _ and - only, not first"},
      {"", nullptr, "invalid tool name '': use letters, digits, _ and - only, not first"},
      {"token_transfer", {{"-yes", true}}, "invalid parameter name '-yes' for token_transfer" + kKeyRule},
      {"token_search", {{"a b", 1}}, "invalid parameter name 'a b' for token_search" + kKeyRule},
      {"token_search", {{"limit=9", 1}}, "invalid parameter name 'limit=9' for token_search" + kKeyRule},
      {"token_search", {{"a\tb", 1}}, "invalid parameter name 'a\tb' for token_search" + kKeyRule},
      {"token_search", {{"a\nb", 1}}, "invalid parameter name 'a\nb' for token_search" + kKeyRule},
      {"token_search", {{"", 1}}, "invalid parameter name '' for token_search" + kKeyRule},
  };
  for (auto& c : cases) EXPECT_EQ(env.api(c.tool, c.params).error(), c.want);
  // With both counts at zero, the refusal comes before the daemon step too, not just before the
  // CLI.
  EXPECT_EQ(env.runs_of("--json"), 0u);
  EXPECT_EQ(env.daemon.tool_requests(), 0u);
  // Nested keys are values, not flags.
  set("FAKE_CORVANE_STDOUT", "1");
  EXPECT_TRUE(env.api("token_search", {{"filter", {{"Any-Key", 1}}}}));
  // Mixed case and '-' pass as they are: camelCase keys stay camelCase flags.
  ASSERT_TRUE(env.api("Wallet-info", {{"walletName", "main"}, {"dry-run", true}}));
  auto runs = env.runs();
  ASSERT_FALSE(runs.empty());
  // A hyphen does not split a tool name, so Wallet-info stays one word; the flags are sorted by
  // key, whatever order the call used.
  EXPECT_EQ(runs.back(), (Strings{"--json", "Wallet-info", "--dry-run", "--walletName", "main"}));
}

// Time moves only when the test says so: expiry is exact and nothing sleeps.
struct ClockedEnv : ApiEnv {
  // The context gets a copy, and the tests rely on both copies sharing one time: advancing this
  // one moves the cache's.
  tasks::Clock clock = tasks::Clock::manual(std::chrono::system_clock::now());
  // Runs after ApiEnv's constructor, so the wait for the daemon is over before time stands still.
  ClockedEnv() { ctx().clock = clock; }
};

TEST(CorvaneApi, AnswersExpireAndAreFetchedAgain) {
  ClockedEnv env;
  set("FAKE_CORVANE_STDOUT", R"({"price":1})");
  EXPECT_EQ(env.api("token_price")->dump(), R"({"data":{"price":1},"cached":false})");
  set("FAKE_CORVANE_STDOUT", R"({"price":2})");
  env.clock.advance(5s);  // the lifetime itself still counts as fresh
  EXPECT_EQ(env.api("token_price")->dump(), R"({"data":{"price":1},"cached":true})");
  // The answer is now 5.001 s old, just past this tool's 5 s.
  env.clock.advance(1ms);
  EXPECT_EQ(env.api("token_price")->dump(), R"({"data":{"price":2},"cached":false})");
  EXPECT_EQ(env.api("token_price")->dump(), R"({"data":{"price":2},"cached":true})");
  EXPECT_EQ(env.runs_of("--json"), 2u);

  // After expiry, overlapping calls again share one new run, and none of them
  // is handed the expired answer.
  env.clock.advance(6s);
  set("FAKE_CORVANE_STDOUT", R"({"price":3})");
  set("FAKE_CORVANE_DELAY", "0.4");
  auto first = std::async(std::launch::async, [&] { return env.api("token_price"); });
  // Two runs are logged already, so the third line means that the first call has begun its run.
  // Without this wait the second call might start it, and the cached values would swap.
  ASSERT_TRUE(env.wait_runs_of("--json", 3));
  auto second = env.api("token_price");
  EXPECT_EQ(first.get()->dump(), R"({"data":{"price":3},"cached":false})");
  EXPECT_EQ(second->dump(), R"({"data":{"price":3},"cached":true})");
  EXPECT_EQ(env.runs_of("--json"), 3u);
  ::unsetenv("FAKE_CORVANE_DELAY");
}

TEST(CorvaneApi, ErrorsLiveFiveSecondsWhateverTheToolsLifetime) {
  ClockedEnv env;
  set("FAKE_CORVANE_EXIT", "1");
  set("FAKE_CORVANE_STDERR", "offline");
  auto failed = env.api("token_list");  // a 300 s tool
  ASSERT_FALSE(failed);
  ::unsetenv("FAKE_CORVANE_EXIT");
  set("FAKE_CORVANE_STDOUT", R"(["SOL"])");
  env.clock.advance(5s);
  // Exactly 5 s old, so the stored error still hides the CLI's new, good output.
  EXPECT_EQ(env.api("token_list").error(), failed.error());
  env.clock.advance(1ms);
  // With the tool's own 300 s the caller would be told "offline" for minutes after the CLI had
  // recovered.
  EXPECT_EQ(env.api("token_list")->dump(), R"({"data":["SOL"],"cached":false})");
  EXPECT_EQ(env.runs_of("--json"), 2u);
}

TEST(CorvaneApi, CallArgumentForms) {
  ApiEnv env;
  set("FAKE_CORVANE_STDOUT", "1");
  for (json args : {json::array({"token_list"}), json::array({"token_list", {{"limit", 2}}}),
                    json{{"tool", "token_list"}, {"other", 1}}})
    EXPECT_TRUE(env.call("corvane_api", {{"args", args}})) << args.dump();
  // Three calls but two runs: the object form without params has the same key as the one-element
  // array, and its unknown field is ignored.
  EXPECT_EQ(env.runs(),
            (std::vector<Strings>{{"--json", "token", "list"}, {"--json", "token", "list", "--limit", "2"}}));
  const std::string prefix = "invalid args `args` for command `corvane_api`: ";
  // Arrays may leave out the params but not the tool, and a third element is refused rather than
  // dropped.
  struct Case {
    json args;
    std::string want;
  } cases[] = {
      {json::array(), "invalid length 0, expected struct CorvaneApiArgs with 2 elements"},
      {json::array({"a", nullptr, 1}), "invalid length 3, expected struct CorvaneApiArgs with 2 elements"},
      {json::object(), "missing field `tool`"},
      {{{"tool", 5}}, "invalid type: integer `5`, expected a string"},
      {"token_list", "invalid type: string \"token_list\", expected struct CorvaneApiArgs"},
  };
  for (auto& c : cases) EXPECT_EQ(env.call("corvane_api", {{"args", c.args}}).error(), prefix + c.want);
}

// Two gates come before any run: the slug must match a bundled one exactly, so a capital or a
// trailing blank fails, and then the tool must be one that artifacts may use.
TEST(CorvaneApi, ArtifactsGetReadsOnly) {
  ApiEnv env;
  set("FAKE_CORVANE_STDOUT", "[]");
  auto call = [&](const std::string& slug, const std::string& tool) {
    return env.call("corvane_api_artifact", {{"slug", slug}, {"args", {{"tool", tool}}}});
  };
  for (std::string slug : {"Tokens", "tokens ", "mine"})
    EXPECT_EQ(call(slug, "token_list").error(),
              "corvane_api denied — artifact '" + slug +
                  "' is not bundled. User-authored artifacts cannot call cv.api in v1.");
  // token_price is a cached read elsewhere in these tests and is refused here all the same: being
  // a read is not enough.
  for (std::string tool : {"token_transfer", "wallet_export", "logout", "token_price"})
    EXPECT_EQ(call("tokens", tool).error(), "corvane_api denied — artifact 'tokens' cannot call '" + tool +
                                                "'. Artifacts can only read wallet, token and card data.");
  EXPECT_EQ(env.runs_of("--json"), 0u);
  auto ok = call("wallet-overview", "token_balance_list");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->dump(), R"({"data":[],"cached":false})");
}

// Cached answers belong to the account that was signed in. If logout kept them, wallet_list could
// show A's wallets to B for up to 300 s.
TEST(CorvaneApi, SigningOutOrInForgetsCachedAnswers) {
  ApiEnv env;
  set("FAKE_CORVANE_STDOUT", R"(["wallet of A"])");
  EXPECT_EQ((*env.api("wallet_list"))["cached"], false);
  EXPECT_EQ((*env.api("wallet_list"))["cached"], true);
  ASSERT_TRUE(env.call("run_corvane", {{"args", {"logout"}}}));
  set("FAKE_CORVANE_STDOUT", R"(["wallet of B"])");
  auto after = env.api("wallet_list");
  EXPECT_EQ(after->dump(), R"({"data":["wallet of B"],"cached":false})");
  // Other CLI commands leave the cache alone.
  ASSERT_TRUE(env.call("run_corvane", {{"args", {"--json", "wallet", "list"}}}));
  // Still the entry stored after the logout; a plain run_corvane listing neither clears nor
  // replaces it.
  EXPECT_EQ((*env.api("wallet_list"))["cached"], true);
}
