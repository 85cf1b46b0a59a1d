// Market data, cards and checkout. Offline there is no price feed and no card
// service: token answers come only from the local data file
// ~/.config/corvane/market.json (absent or empty by default, so the answers are
// empty and say why), and nothing here ever makes up a price or a balance.
#include "keys.h"
#include "store.h"
#include "tools.h"

namespace cv {
namespace {

constexpr const char* kMarket = "market.json";
constexpr const char* kCardNotice = "Cards need the Corvane service, which this offline CLI cannot reach.";

// Folds only ASCII letters and leaves the bytes of other UTF-8 characters as they are, so the
// matching below ignores case for A to Z alone.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// What load_market took from the data file. Both arrays hold only objects, which lets the tools
// read fields without testing each entry; `file` is the full path, kept for the messages.
struct Market {
  ojson tokens = ojson::array();
  ojson balances = ojson::array();
  std::string file;
};

// Reads the file anew on each call, so an edit shows in the next answer. Store::read gives null
// for a missing file, and that becomes an empty Market rather than an error; unreadable or
// malformed JSON is an error with status 500.
std::expected<Market, ToolError> load_market() {
  auto s = Store::open();
  if (!s) return fail(s.error());
  Market m;
  m.file = s->path(kMarket).string();
  auto doc = s->read(kMarket);
  if (!doc) return fail(doc.error(), 500);
  if (doc->is_null()) return m;
  if (!doc->is_object()) return fail(m.file + " must hold a JSON object with `tokens` and `balances`", 500);
  // The non-const [] adds a null under a missing key, which then fails is_array, so an absent list
  // counts as empty. On a string or number [] would throw, hence the is_object test before it.
  // Entries that are not objects are dropped silently.
  if ((*doc)["tokens"].is_array())
    for (auto& t : (*doc)["tokens"])
      if (t.is_object()) m.tokens.push_back(t);
  if ((*doc)["balances"].is_array())
    for (auto& b : (*doc)["balances"])
      if (b.is_object()) m.balances.push_back(b);
  return m;
}

// Wraps the items with their source. `data_present` tells whether the file held any data at all,
// not whether `items` has any: a search without hits in a filled file gives an empty list and no
// notice.
ojson listing(const Market& m, ojson items, const char* what, bool data_present) {
  ojson out = {{"items", items}, {"source", m.file}};
  if (!data_present)
    out["notice"] = std::string("No ") + what + " offline: the local market data file " + m.file +
                    " is missing or empty. Nothing is fetched and no value is made up.";
  return out;
}

// Without a chain parameter every token passes. With one, a token that has no chain field compares
// as an empty string and so does not match a named chain.
bool chain_ok(const ojson& p, const ojson& t) {
  return !has_param(p, "chain") || lower(t.value("chain", "")) == lower(param_str(p, "chain"));
}

ToolResult token_list(const ojson& p) {
  auto m = load_market();
  if (!m) return std::unexpected(m.error());
  ojson items = ojson::array();
  // A missing limit reads as 0, and 0 or less means no limit. The count is of tokens that passed
  // the chain filter: with limit 2, the loop stops at the third match.
  int64_t limit = p.value("limit", int64_t(0));
  for (auto& t : m->tokens) {
    if (!chain_ok(p, t)) continue;
    if (limit > 0 && int64_t(items.size()) >= limit) break;
    items.push_back(t);
  }
  return listing(*m, items, "market data", !m->tokens.empty());
}

ToolResult token_search(const ojson& p) {
  auto m = load_market();
  if (!m) return std::unexpected(m.error());
  // An empty query is found at position 0 of any string, so it matches each token that has a text
  // symbol, name or address.
  std::string q = lower(param_str(p, "query"));
  ojson items = ojson::array();
  for (auto& t : m->tokens) {
    if (!chain_ok(p, t)) continue;
    bool hit = false;
    // `t` is not const, so [] on a missing key would add a null field to the token that is
    // returned; contains is tested first to keep the entry as it stands in the file.
    for (auto key : {"symbol", "name", "address"})
      if (t.contains(key) && t[key].is_string() && lower(t[key].get<std::string>()).find(q) != std::string::npos)
        hit = true;
    if (hit) items.push_back(t);
  }
  return listing(*m, items, "market data", !m->tokens.empty());
}

ToolResult token_retrieve(const ojson& p) {
  auto m = load_market();
  if (!m) return std::unexpected(m.error());
  // Unlike the search, this compares the whole symbol or address, and the first match in file
  // order wins. A symbol listed on two chains therefore needs the chain parameter to reach the
  // second entry.
  std::string want = lower(param_str(p, "token"));
  for (auto& t : m->tokens)
    if (chain_ok(p, t) && (lower(t.value("symbol", "")) == want || lower(t.value("address", "")) == want)) return t;
  return fail("no token '" + param_str(p, "token") + "' in the local market data (" + m->file +
              "); offline nothing else is known");
}

// Joins two local files: the addresses of each wallet in wallets.json are matched with the balance
// entries of the market file. Two wallets that share an address each get their own row for the
// same balance.
ToolResult token_balance_list(const ojson& p) {
  auto m = load_market();
  if (!m) return std::unexpected(m.error());
  auto s = Store::open();
  // open() fails only when HOME is unset or empty, and load_market has just passed that same test,
  // so `s` is used without a check.
  auto doc = s->read("wallets.json");
  if (!doc) return fail(doc.error(), 500);
  ojson wallets = doc->is_object() && (*doc)["wallets"].is_array() ? (*doc)["wallets"] : ojson::array();
  std::string only = param_str(p, "wallet");
  // A wallet asked for by name must exist; an unknown name is an error, so that it is not mistaken
  // for a wallet without balances.
  if (!only.empty()) {
    bool found = false;
    for (auto& w : wallets) found = found || w.value("name", "") == only;
    if (!found) return fail("no wallet named '" + only + "'");
  }
  ojson items = ojson::array();
  for (auto& w : wallets) {
    if (!only.empty() && w.value("name", "") != only) continue;
    for (auto& b : m->balances) {
      std::string addr = b.value("address", "");
      bool mine = false;
      // The chain key must match exactly, while the address ignores case, because EVM addresses
      // are written both in lower case and in mixed checksum case.
      for (auto& [chain, a] : w["addresses"].items())
        if (chain == b.value("chain", "") && lower(a.get<std::string>()) == lower(addr)) mine = true;
      if (!mine) continue;
      ojson item = {{"wallet", w["name"]}};
      for (auto& [k, v] : b.items()) item[k] = v;
      items.push_back(item);
    }
  }
  return listing(*m, items, "balances", !m->balances.empty());
}

// The three card tools succeed with `available` false, so a caller can show the state and the
// notice; buy fails instead, as it is asked to act and cannot.
ToolResult card_retrieve(const ojson&) {
  return ojson{{"card", nullptr}, {"available", false}, {"notice", kCardNotice}};
}
ToolResult card_wallet_list(const ojson&) {
  return ojson{{"items", ojson::array()}, {"available", false}, {"notice", kCardNotice}};
}
ToolResult card_onboarding_check(const ojson&) {
  return ojson{{"eligible", false}, {"status", "unavailable"}, {"available", false}, {"notice", kCardNotice}};
}

// The 503 becomes the HTTP status when the daemon passes this error on; the command line and the
// MCP server use only the message.
ToolResult buy(const ojson&) {
  return fail(
      "checkout needs the Corvane service, which this offline CLI cannot reach; receive funds at the wallet's "
      "address instead",
      503);
}

}  // namespace

void add_market_tools(std::vector<Tool>& out) {
  // Shared by the three token tools; token_balance_list takes no chain. The nullptr that ends each
  // entry below leaves the tool without a text renderer, so main prints its answer as JSON.
  const Param chain{"chain", "string", "only tokens of this chain", false};
  out.push_back({"token_list",
                 "Tokens from the local market data file (empty offline unless you fill it).",
                 {chain, {"limit", "number", "at most this many", false}},
                 false,
                 token_list,
                 nullptr});
  out.push_back({"token_search",
                 "Search the local market data by symbol, name or address.",
                 {{"query", "string", "text to look for", true}, chain},
                 false,
                 token_search,
                 nullptr});
  out.push_back({"token_retrieve",
                 "One token of the local market data, by symbol or address.",
                 {{"token", "string", "symbol or address", true}, chain},
                 false,
                 token_retrieve,
                 nullptr});
  out.push_back({"token_balance_list",
                 "Balances of the wallets, from the local market data file only.",
                 {{"wallet", "string", "only this wallet", false}},
                 false,
                 token_balance_list,
                 nullptr});
  out.push_back({"card_retrieve", "The payment card (not available offline).", {}, false, card_retrieve, nullptr});
  out.push_back(
      {"card_wallet_list", "Wallets linked to the payment card (none offline).", {}, false, card_wallet_list, nullptr});
  out.push_back({"card_onboarding_check",
                 "Whether card onboarding can start (not offline).",
                 {},
                 false,
                 card_onboarding_check,
                 nullptr});
  out.push_back({"buy",
                 "Open a card checkout to buy crypto into a wallet (needs the Corvane service).",
                 {{"token", "string", "token to buy, e.g. USDC", true},
                  {"chain", "string", "chain to receive on", true},
                  {"amount", "number", "amount in US dollars", true},
                  {"wallet", "string", "the receiving wallet", true},
                  {"email", "string", "e-mail for the receipt", false}},
                 false,
                 buy,
                 nullptr});
}

}  // namespace cv
