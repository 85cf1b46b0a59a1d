/*
 * Checks how a sender gets access: pulling a candidate code out of a "/start" text, redeeming a
 * pending code, matching the allowed-username rule, and keeping the client list. PendingPairing
 * holds at most one code and is given the time on each call, so expiry is tested by passing later
 * times, without waiting. The other functions under test take what they need as arguments, and
 * upsert_client edits the config it is handed.
 */
#include "telegram/pairing.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using telegram::PendingPairing;
using telegram::TelegramClient;
using telegram::TelegramConfig;

namespace {
// The clock's epoch serves as an arbitrary start; only the offsets from it matter.
const PendingPairing::Clock::time_point t0{};
constexpr auto kLife = 600s;
const std::string kCode = "0123456789abcdef0123456789abcdef";
}  // namespace

TEST(TelegramPairing, PairingAttempts) {
  struct Case {
    std::string text;
    std::optional<std::string> candidate;
  };
  // Everything after the "/start" prefix is trimmed, including the wide space U+3000, and returned
  // unjudged. Extra words or a bot name stay in the candidate, and it is the exact comparison in
  // take that turns them down. No prefix, or nothing after it, gives nullopt.
  const Case cases[] = {
      {"/start", std::nullopt},
      {"/start   \t", std::nullopt},
      {"/star", std::nullopt},
      {"/start " + kCode, kCode},
      {"  /start \u3000 " + kCode + "  \n", kCode},
      {"/start" + kCode, kCode},
      {"/start " + kCode + " please", kCode + " please"},
      {"/start@zudo_bot " + kCode, "@zudo_bot " + kCode},
      {"hello /start " + kCode, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(telegram::pairing_candidate(c.text), c.candidate) << c.text;
}

TEST(TelegramPairing, CodeWorksOnceWithinItsLifetime) {
  PendingPairing p;
  EXPECT_FALSE(p.is_pending(t0, kLife));
  EXPECT_FALSE(p.take(kCode, t0, kLife));

  p.set(kCode, t0);
  EXPECT_TRUE(p.is_pending(t0 + 599s, kLife));
  std::string upper = kCode;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  EXPECT_FALSE(p.take(upper, t0 + 1s, kLife));              // case matters
  EXPECT_FALSE(p.take(kCode + " please", t0 + 1s, kLife));  // more words
  // None of these failed attempts uses up the code: the correct one still works just below.
  EXPECT_FALSE(p.take(kCode.substr(1), t0 + 1s, kLife));
  auto taken = p.take(kCode, t0 + 599s, kLife);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(p.take(kCode, t0 + 599s, kLife));  // the same code again
  EXPECT_FALSE(p.is_pending(t0 + 599s, kLife));

  // A pairing that could not be saved puts its code back, lifetime unchanged.
  p.restore(std::move(*taken));
  // The restored code keeps its original start t0, so it is valid at 599 s and expired at exactly
  // 600 s; putting it back does not extend it.
  EXPECT_TRUE(p.is_pending(t0 + 599s, kLife));
  EXPECT_FALSE(p.is_pending(t0 + 600s, kLife));
}

TEST(TelegramPairing, ExpiryAndSupersedingCodes) {
  PendingPairing p;
  p.set(kCode, t0);
  EXPECT_FALSE(p.is_pending(t0 + 600s, kLife));
  EXPECT_FALSE(p.take(kCode, t0 + 600s, kLife));

  const std::string second = "ffffffffffffffffffffffffffffffff";
  p.set(kCode, t0 + 700s);
  // Both codes are well within their lifetime at t0 + 702s, so the first fails because it was
  // replaced, not because it expired.
  p.set(second, t0 + 701s);
  EXPECT_FALSE(p.take(kCode, t0 + 702s, kLife));  // the first failed at once
  EXPECT_TRUE(p.take(second, t0 + 702s, kLife));

  // A restore never replaces a code set meanwhile.
  p.set(kCode, t0);
  auto taken = p.take(kCode, t0, kLife);
  p.set(second, t0 + 1s);
  // The second code already occupies the single slot, so the restored one is discarded.
  p.restore(std::move(*taken));
  EXPECT_FALSE(p.take(kCode, t0 + 2s, kLife));
  EXPECT_TRUE(p.take(second, t0 + 2s, kLife));
}

TEST(TelegramPairing, SenderAllowed) {
  struct Case {
    std::string rule;
    int64_t id;
    std::string username;
    bool allowed;
  };
  // The rule is trimmed and loses its leading @ signs; if nothing remains, nobody matches, not
  // even a sender without a username. A rule that reads as a signed 64-bit number is compared with
  // the id alone. Anything else is a name, compared whole, with only ASCII letters ignoring case.
  const Case cases[] = {
      {"@@alice", 1, "alice", true},
      {"  alice \n", 1, "ALICE", true},
      {"alice", 1, "@Alice", true},
      {"alice", 1, "alicex", false},
      {"alicex", 1, "alice", false},
      {"alice", 1, "", false},
      {"", 1, "", false},
      {"  ", 1, "", false},
      {"@@", 1, "@", false},
      {"12345", 12345, "bob", true},
      {"12345", 12346, "12345", false},  // a number never matches a name
      {"+12345", 12345, "", true},
      {"-100", -100, "", true},
      {"-100", 100, "", false},
      {"+", 1, "+", true},  // a lone sign is a name
      {"-", 1, "-", true},
      {"99999999999999999999", 1, "99999999999999999999", true},  // too large: a name
      {"1 2", 1, "1 2", true},
      {"jos\xC3\xA9", 1, "JOS\xC3\xA9", true},   // ASCII letters in any case
      {"jos\xC3\xA9", 1, "jos\xC3\x89", false},  // é vs É: exact
  };
  for (const auto& c : cases)
    EXPECT_EQ(telegram::sender_allowed(c.rule, c.id, c.username), c.allowed)
        << "rule '" << c.rule << "' id " << c.id << " name '" << c.username << "'";
}

TEST(TelegramPairing, UpsertClient) {
  TelegramConfig c;
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // Captures now by reference, so moving the clock forward below affects the later calls.
  auto upsert = [&](int64_t id, const std::string& name, const std::string& first) {
    return telegram::upsert_client(c, id, name, first, now);
  };
  EXPECT_TRUE(upsert(7, "al", "Al"));
  ASSERT_EQ(c.allowed_clients.size(), 1u);
  // A copy, because the later calls update the entry in place and the original text is needed for
  // comparison.
  std::string paired = c.allowed_clients[0].paired_at;
  EXPECT_EQ(paired, "2027-01-15T08:00:00+00:00");
  now += std::chrono::hours(1);

  // The result says whether the config changed and has to be saved; an identical entry gives false
  // even an hour later.
  EXPECT_FALSE(upsert(7, "al", "Al"));  // nothing to save
  EXPECT_TRUE(upsert(7, "al_new", "Al"));
  EXPECT_TRUE(upsert(7, "al_new", "Alan"));
  ASSERT_EQ(c.allowed_clients.size(), 1u);
  // Clients are matched by id: new names overwrite the old ones, but paired_at keeps the time of
  // the first pairing.
  EXPECT_EQ(c.allowed_clients[0], (TelegramClient{7, "al_new", "Alan", paired}));
  EXPECT_TRUE(upsert(-8, "", ""));
  ASSERT_EQ(c.allowed_clients.size(), 2u);
  EXPECT_EQ(c.allowed_clients[1].id, -8);
}

TEST(TelegramPairing, AdmissionByListOrRule) {
  TelegramConfig c;
  c.allowed_clients = {TelegramClient{7, "al", "", ""}};
  EXPECT_TRUE(telegram::admission(c, 7, "x").on_list);
  // The name equals the label of client 7, but the id differs and no rule is set.
  EXPECT_FALSE(telegram::admission(c, 8, "al").authorised());  // names are labels only
  c.allowed_username = "bob";
  auto newcomer = telegram::admission(c, 9, "Bob");
  EXPECT_TRUE(newcomer.authorised());
  // A sender let in by the rule alone uses it up; one already on the list does not, even when the
  // rule matches too, as for id 7 below.
  EXPECT_TRUE(newcomer.consumes_rule());
  c.allowed_username = "7";
  auto known = telegram::admission(c, 7, "al");
  EXPECT_TRUE(known.by_rule);
  EXPECT_FALSE(known.consumes_rule());  // the rule stays for a known client
  c.allowed_username = "   ";
  EXPECT_FALSE(telegram::admission(c, 9, "").authorised());
}

TEST(TelegramPairing, PairedAtText) {
  using std::chrono::system_clock;
  // Compiles only where system_clock ticks in nanoseconds, since a coarser clock would not accept
  // the value implicitly.
  auto at = [](int64_t ns) { return system_clock::time_point(std::chrono::nanoseconds(ns)); };
  const int64_t s = 1797069600;  // 2026-12-12T10:00:00Z
  EXPECT_EQ(telegram::paired_at_text(at(s * 1'000'000'000)), "2026-12-12T10:00:00+00:00");
  // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120,000,000 ns gives
  // .120, 120,500,000 ns needs .120500, and 7 ns needs all nine.
  EXPECT_EQ(telegram::paired_at_text(at(s * 1'000'000'000 + 120'000'000)), "2026-12-12T10:00:00.120+00:00");
  EXPECT_EQ(telegram::paired_at_text(at(s * 1'000'000'000 + 120'500'000)), "2026-12-12T10:00:00.120500+00:00");
  EXPECT_EQ(telegram::paired_at_text(at(s * 1'000'000'000 + 7)), "2026-12-12T10:00:00.000000007+00:00");
}
