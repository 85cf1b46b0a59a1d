/*
 * Checks how the bot's config and state files are read, written and changed, using real files in a
 * temporary HOME. The load and save functions take no path and go by HOME, so a test that touches
 * the disk has to set that variable first. Most tests write a text or save a record, load it again
 * and compare. Loading reports no error and falls back to defaults, while saving returns one.
 */
#include "telegram/files.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/ids.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using telegram::TelegramClient;
using telegram::TelegramConfig;
using telegram::TelegramState;

namespace {

// The paths are built from home, so it must stay the first member: members are initialised in the
// order they are declared.
struct Home {
  testenv::TempHome home;
  fs::path config = home.path() / ".zudozudevu" / "telegram.json";
  fs::path state = home.path() / ".zudozudevu" / "telegram_state.json";
};

// st starts zeroed, so a file that is not there gives mode 0 and fails the comparison with 0600.
// The mask removes the file type bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(TelegramFiles, ReadingRules) {
  Home h;
  const TelegramConfig def;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file
    bool is_default;
  };
  // One bad part costs the whole record: in "client without id" the token and the first client are
  // fine, yet defaults come back. 5.0 is refused although it is a whole number.
  // 9223372036854775808 is one more than the largest 64-bit id, while the lowest one is accepted.
  const Case cases[] = {
      {"no file", std::nullopt, true},
      {"empty", "", true},
      {"blanks", "  \n\t \n", true},
      {"not json", "{botToken: 1}", true},
      {"repeated key", R"({"botToken":"a","botToken":"b"})", true},
      {"client without id", R"({"botToken":"t","allowedClients":[{"id":1},{"username":"x"}]})", true},
      {"id as text", R"({"botToken":"t","allowedClients":[{"id":"5"}]})", true},
      {"id as fraction", R"({"botToken":"t","allowedClients":[{"id":5.0}]})", true},
      {"id above 64 bits", R"({"botToken":"t","allowedClients":[{"id":9223372036854775808}]})", true},
      {"token of wrong type", R"({"botToken":5})", true},
      {"token null", R"({"botToken":null})", true},
      {"clients as object", R"({"allowedClients":{}})", true},
      {"label of wrong type", R"({"allowedClients":[{"id":1,"username":7}]})", true},
      {"not an object", "[1]", true},
      {"token alone", R"({"botToken":"123:abc"})", false},
      {"lowest id", R"({"allowedClients":[{"id":-9223372036854775808}]})", false},
  };
  for (const auto& c : cases) {
    // Each row starts without a file, so the "no file" row finds none and no row sees the text of
    // the one before.
    fs::remove(h.config);
    if (c.text) testenv::write(h.config, *c.text);
    TelegramConfig got = telegram::load_telegram_config();
    EXPECT_EQ(got == def, c.is_default) << c.name;
  }
  testenv::write(h.config, R"({"botToken":"123:abc"})");
  TelegramConfig c = telegram::load_telegram_config();
  // Keys missing from a readable file take their defaults one by one, while the token that is
  // there is kept.
  EXPECT_EQ(c.bot_token, "123:abc");
  EXPECT_EQ(c.allowed_username, "");
  EXPECT_TRUE(c.allowed_clients.empty());
  EXPECT_EQ(c.default_backend, "claude");
  EXPECT_EQ(telegram::default_backend(), "claude");
}

TEST(TelegramFiles, SavedConfigReadsBackInKeyOrderOwnerOnly) {
  Home h;
  // A file left readable by others, with a key the record does not know.
  testenv::write(h.config, R"({"botToken":"old","extra":{"a":1}})");
  fs::permissions(h.config, fs::perms(0644));
  EXPECT_EQ(telegram::load_telegram_config().bot_token, "old");
  EXPECT_EQ(mode_of(h.config), 0600u);  // made owner-only as soon as it is read

  TelegramConfig c;
  c.bot_token = "123:abc";
  c.allowed_username = "@bob";
  // The second client has only an id; its empty texts must still be written as keys.
  c.allowed_clients = {TelegramClient{-42, "al", "Al", "2026-12-17T10:00:00+00:00"}, TelegramClient{7, "", "", ""}};
  c.default_backend = "codex";
  ASSERT_TRUE(telegram::save_telegram_config_to_disk(c));
  // The whole text is fixed: two spaces of indent, keys in the record's order rather than the
  // alphabet's, no newline at the end. The unknown key "extra" is gone, because a save writes only
  // what the record holds.
  EXPECT_EQ(testenv::read(h.config),
            "{\n"
            "  \"botToken\": \"123:abc\",\n"
            "  \"allowedUsername\": \"@bob\",\n"
            "  \"allowedClients\": [\n"
            "    {\n"
            "      \"id\": -42,\n"
            "      \"username\": \"al\",\n"
            "      \"firstName\": \"Al\",\n"
            "      \"pairedAt\": \"2026-12-17T10:00:00+00:00\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": 7,\n"
            "      \"username\": \"\",\n"
            "      \"firstName\": \"\",\n"
            "      \"pairedAt\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"defaultBackend\": \"codex\"\n"
            "}");
  EXPECT_EQ(mode_of(h.config), 0600u);
  EXPECT_EQ(telegram::load_telegram_config(), c);

  TelegramState s;
  s.record_token("123:abc");
  ASSERT_TRUE(telegram::save_telegram_state(s));
  EXPECT_EQ(mode_of(h.state), 0600u);
  EXPECT_EQ(testenv::read(h.state).find("123:abc"), std::string::npos);  // the digest only
  EXPECT_EQ(telegram::load_telegram_state().disclaimer_sent_for, ids::sha256_hex("123:abc"));
}

TEST(TelegramFiles, WithoutHomeSavesFailAndLoadsGiveDefaults) {
  // nullopt removes HOME for the scope of the test instead of setting it to an empty text.
  testenv::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(telegram::save_telegram_config_to_disk(TelegramConfig{}).error(), "HOME not set");
  EXPECT_EQ(telegram::save_telegram_state(TelegramState{}).error(), "HOME not set");
  EXPECT_EQ(telegram::load_telegram_config(), TelegramConfig{});
  EXPECT_EQ(telegram::load_telegram_state().disclaimer_sent_for, "");
}

TEST(TelegramFiles, StateIdentifiesTokenByDigestOrItself) {
  TelegramState s;
  EXPECT_FALSE(s.identifies("a:1"));
  // A state that has recorded nothing identifies no token, the empty one included.
  EXPECT_FALSE(s.identifies(""));
  s.record_token("a:1");
  EXPECT_TRUE(s.identifies("a:1"));
  EXPECT_FALSE(s.identifies("b:2"));
  s.disclaimer_sent_for = "a:1";  // an older file may hold the token itself
  EXPECT_TRUE(s.identifies("a:1"));
  EXPECT_FALSE(s.identifies("b:2"));
  // Once the digest of b:2 stands here, a:1 is unknown again: the state remembers one token, not a
  // list.
  s.disclaimer_sent_for = ids::sha256_hex("b:2");
  EXPECT_FALSE(s.identifies("a:1"));
}

TEST(TelegramFiles, UpdateOffsetBelongsToItsToken) {
  Home h;
  // A state file of an earlier version: no offset keys.
  testenv::write(h.state, R"({"disclaimerSentFor":"x"})");
  // Offset 0 also stands for "nothing saved", so an older file needs no conversion.
  EXPECT_EQ(telegram::load_telegram_state().offset_for("a:1"), 0);
  EXPECT_EQ(telegram::load_telegram_state().update_offset_saved_at, 0);
  TelegramState s = telegram::load_telegram_state();
  // Stores the offset together with its token and the time in Unix seconds; the checks below read
  // all three back after a save.
  s.record_offset("a:1", 5001, 1'800'000'000);
  ASSERT_TRUE(telegram::save_telegram_state(s));
  EXPECT_NE(testenv::read(h.state).find("\"updateOffsetSavedAt\": 1800000000"), std::string::npos);
  TelegramState back = telegram::load_telegram_state();
  // Recording an offset must not disturb the disclaimer's record in the same file.
  EXPECT_EQ(back.disclaimer_sent_for, "x");
  EXPECT_EQ(back.offset_for("a:1"), 5001);
  EXPECT_EQ(back.update_offset_saved_at, 1'800'000'000);
  EXPECT_EQ(back.offset_for("b:2"), 0);  // another bot's update ids are its own
}

// Every load-change-save holds one lock: concurrent writers never save over
// each other's changes.
TEST(TelegramFiles, ConcurrentChangesAreAllKept) {
  Home h;
  std::vector<std::thread> writers;
  // Six writers add ten clients each. The ids w * 100 + i do not collide: writer 2 adds 200 to
  // 209.
  for (int w = 0; w < 6; ++w)
    writers.emplace_back([w] {
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(telegram::update_telegram_config([&](TelegramConfig& c) {
          c.allowed_clients.push_back(TelegramClient{w * 100 + i, "", "", ""});
          return true;
        }));
    });
  for (auto& t : writers) t.join();
  // Had two writers loaded the same state, the later save would have dropped the other's client
  // and the count would be below 60.
  EXPECT_EQ(telegram::load_telegram_config().allowed_clients.size(), 60u);

  // A change that declines to save leaves the file untouched.
  auto before = testenv::read(h.config);
  // Declining is no error: the call still reports success, and the change to c is lost with the
  // copy in memory.
  ASSERT_TRUE(telegram::update_telegram_config([](TelegramConfig& c) {
    c.bot_token = "not saved";
    return false;
  }));
  EXPECT_EQ(testenv::read(h.config), before);
}
