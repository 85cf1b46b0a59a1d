// Tool calls: a tool name and its parameters answered by the Corvane daemon or,
// failing that, one CLI run. Reads are cached per tool for a while (errors for
// 5 s) and identical overlapping reads share one run; state-changing tools are
// never cached, never shared and never run twice for one call.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "core/dispatcher.h"

namespace corvane_api {

// A tool's answer or an error text.
using Outcome = std::expected<ojson, std::string>;

// Tools that change state (wallets, signing, transfers, purchases, sign-in): never
// cached or shared.
inline constexpr std::array<std::string_view, 30> NO_CACHE_TOOLS = {"wallet_create",
                                                                    "wallet_import",
                                                                    "wallet_delete",
                                                                    "wallet_rename",
                                                                    "wallet_export",
                                                                    "wallet_keychain_backup",
                                                                    "wallet_keychain_restore",
                                                                    "wallet_keychain_delete",
                                                                    "wallet_hardware_add",
                                                                    "wallet_hardware_refresh",
                                                                    "transaction_sign",
                                                                    "message_sign",
                                                                    "token_swap",
                                                                    "token_bridge",
                                                                    "token_transfer",
                                                                    "x402_request",
                                                                    "virtual_account_wallet_register",
                                                                    "virtual_account_offramp_initiate",
                                                                    "consent_accept",
                                                                    "login",
                                                                    "verify",
                                                                    "logout",
                                                                    "upgrade",
                                                                    "prediction_market_position_buy",
                                                                    "prediction_market_position_sell",
                                                                    "prediction_market_position_redeem",
                                                                    "commerce_checkout",
                                                                    "card_wallet_link",
                                                                    "card_wallet_unlink",
                                                                    "skill_install"};
bool is_no_cache_tool(std::string_view tool);

// Tool names become a URL path segment and CLI words: ASCII letters, digits, '_'
// and '-', not starting with '-'. Top-level parameter keys become "--key" flags:
// never empty, never starting with '-', and without '=', white space or control
// characters.
std::expected<void, std::string> check_call(const std::string& tool, const json& params);

// CLI words of a tool: "prediction_market_position_buy" -> prediction-market position buy.
std::vector<std::string> argv_prefix(const std::string& tool);
// CLI flags of the parameters, keys in byte order.
std::vector<std::string> render_flags(const json& params);
// SHA-256 of "tool|compact params" as 64 lower-case hex digits.
std::string cache_key(const std::string& tool, const json& params);
std::chrono::seconds cache_ttl_for_tool(std::string_view tool);
inline constexpr std::chrono::seconds kErrorTtl{5};
inline constexpr size_t kCacheCapacity = 64;

using Clock = std::chrono::steady_clock;

struct CacheEntry {
  Outcome value;
  Clock::time_point inserted;
  Clock::duration ttl;
};

// At most 64 entries, evicted oldest-inserted first; expired entries go when
// looked up or pushed out.
class Cache {
 public:
  std::optional<Outcome> get(const std::string& key, Clock::time_point now = Clock::now());
  void insert(const std::string& key, Outcome value, Clock::duration ttl, Clock::time_point now = Clock::now());
  size_t size() const { return entries_.size(); }
  void clear();

 private:
  std::unordered_map<std::string, CacheEntry> entries_;
  std::deque<std::string> order_;
};

// One call under way for a key: its followers wait for the leader's outcome.
struct Flight {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Outcome> outcome;
  bool closed = false;
  void finish(std::optional<Outcome> o);
  std::optional<Outcome> wait();
};

// The managed state shared by the tool-call commands (app.state<CorvaneApiState>()).
// The two locks are never held together nor across a tool run.
struct CorvaneApiState {
  std::mutex cache_m;
  Cache cache;
  uint64_t account_epoch = 0;  // bumped when the account changes; older answers are not cached
  std::mutex in_flight_m;
  std::unordered_map<std::string, std::shared_ptr<Flight>> in_flight;
};

// Daemon first (starting it when it seems down), then one CLI run.
Outcome invoke_tool(const core::Context& ctx, const std::string& tool, const json& params);
// One CLI run: --json, the tool's words, its flags.
Outcome spawn_subprocess(const core::Context& ctx, const std::string& tool, const json& params);

// {"data", "cached"} or an error text.
core::Result corvane_api(core::App& app, const std::string& tool, const json& params);
// The same for a built-in artifact, limited to the read tools artifacts use.
core::Result corvane_api_artifact(core::App& app, const std::string& slug, const std::string& tool, const json& params);

// Forgets every cached answer, for when the signed-in account changes.
void clear_tool_cache(core::App& app);

void register_commands(core::CommandTable& t);

}  // namespace corvane_api
