/*
 * Checks the replies to slash commands and what each command leaves in the chat's stored state.
 * Chat::send passes a text to run_command together with a SessionMap, a default backend and a
 * callback that returns a prepared conversation list; the tests then compare the reply and read
 * the map entry of chat 5. State carries over between sends on one Chat, so in the longer tests a
 * later expectation can rest on an earlier command, while the table tests take a new Chat for each
 * row.
 */
#include "telegram/slash_commands.h"

#include <gtest/gtest.h>

#include "telegram/loop.h"

using sessions::SessionMeta;
using telegram::ChatSession;
using telegram::SessionMap;

namespace {

const std::string kHelp(telegram::TELEGRAM_HELP);
const std::string kUnknown = "Unknown command \xE2\x80\x94 /help for options.";
const std::string kNotFound = "Couldn't find that one. Send /sessions for the list, then /switch <number>.";
const std::string kUnknownModel = "Unknown model \xE2\x80\x94 use /model claude or /model chatgpt.";

// Items alternate: odd ones are "claude" with ids c1001, c1003 and so on, even ones "codex" with
// x1002, x1004. Item i sits at index i - 1 and has i * 2 messages. Item 2 gets no preview, so that
// the placeholder text is exercised too.
std::vector<SessionMeta> stored(int n) {
  std::vector<SessionMeta> out;
  for (int i = 1; i <= n; ++i) {
    SessionMeta m;
    m.id = (i % 2 ? "c" : "x") + std::to_string(1000 + i);
    m.source = i % 2 ? "claude" : "codex";
    if (i != 2) m.preview = "talk " + std::to_string(i);
    m.message_count = static_cast<uint64_t>(i * 2);
    out.push_back(m);
  }
  return out;
}

struct Chat {
  SessionMap map;
  std::vector<SessionMeta> list = stored(2);
  // Counts how often run_command asked for the list, so that a test can demand that a command did
  // without it.
  int listed = 0;
  std::string send(const std::string& text, const std::string& default_backend = "claude") {
    return telegram::run_command(text, 5, default_backend, map, [&] {
      ++listed;
      return list;
    });
  }
};

}  // namespace

TEST(TelegramTexts, FixedTextsHaveTheirLengths) {
  // Sizes are in bytes, not characters: a change to either text that alters its length has to be
  // repeated here.
  EXPECT_EQ(telegram::TELEGRAM_HELP.size(), 302u);
  EXPECT_EQ(telegram::TELEGRAM_DISCLAIMER.size(), 224u);
  EXPECT_EQ(telegram::pairing_confirmation(), "\xE2\x9C\x85 Connected \xE2\x80\x94 you're linked to ZudoZudevu.\n\n" +
                                                  std::string(telegram::TELEGRAM_DISCLAIMER));
}

TEST(TelegramSlashCommands, WordsAndReplies) {
  struct Case {
    std::string text;
    std::string reply;
  };
  // The command word ignores case and may follow a doubled slash, but a space right after the
  // slash or an @ suffix makes it unknown. "/switch 3" fails because the default list holds two
  // items.
  const Case cases[] = {
      {"/help", kHelp},
      {"/HELP", kHelp},
      {"//help", kHelp},
      {"/start", kHelp},
      {"/start anything at all", kHelp},
      {"/help\u00A0me", kHelp},  // split at any Unicode white space
      {"/", kUnknown},
      {"/ help", kUnknown},
      {"/help@zudo_bot", kUnknown},
      {"/frobnicate", kUnknown},
      {"/new", "\xF0\x9F\x86\x95 Started a fresh conversation."},
      {"/switch", kNotFound},
      {"/switch 3", kNotFound},
      {"/model foo", kUnknownModel},
      {"/model", "Current model: Claude. Switch with /model claude or /model chatgpt."},
  };
  for (const auto& c : cases) {
    Chat chat;
    EXPECT_EQ(chat.send(c.text), c.reply) << c.text;
    // None of these commands may create an entry, not even /new in a chat that had none.
    EXPECT_FALSE(chat.map.get(5)) << c.text;
  }
}

TEST(TelegramSlashCommands, ModelAndBackend) {
  struct Case {
    std::string text;
    std::string backend;
    std::string label;
  };
  const Case cases[] = {
      {"/model GPT", "codex", "ChatGPT"},          {"/backend ChatGPT", "codex", "ChatGPT"},
      {"/MODEL codex", "codex", "ChatGPT"},        {"/model Claude", "claude", "Claude"},
      {"/backend   claude  ", "claude", "Claude"},
  };
  for (const auto& c : cases) {
    Chat chat;
    // A stored session comes first, because choosing a model must drop it even when the backend
    // stays "claude".
    chat.map.set(5, ChatSession{"claude", "old-session"});
    EXPECT_EQ(chat.send(c.text), "\xE2\x9C\x85 Switched to " + c.label + " \xE2\x80\x94 new conversation.") << c.text;
    EXPECT_EQ(chat.map.get(5), (ChatSession{c.backend, std::nullopt})) << c.text;
    EXPECT_EQ(chat.listed, 0);
  }
  Chat chat;
  chat.map.set(5, ChatSession{"claude", "s"});
  EXPECT_EQ(chat.send("/model gemini"), kUnknownModel);
  EXPECT_EQ(chat.map.get(5), (ChatSession{"claude", "s"}));
  // Without state, the configured default is shown as it stands.
  Chat fresh;
  EXPECT_EQ(fresh.send("/model", "codex"), "Current model: ChatGPT. Switch with /model claude or /model chatgpt.");
  // The new default shows through because the /model before it only reported and stored nothing.
  EXPECT_EQ(fresh.send("/model", "other"), "Current model: other. Switch with /model claude or /model chatgpt.");
}

TEST(TelegramSlashCommands, SwitchAndSessions) {
  Chat chat;
  chat.list = stored(30);
  ASSERT_EQ(chat.list.size(), 30u);
  // A position counts in the whole list, not only the 15 shown.
  EXPECT_EQ(chat.send("/switch 20"), "\xE2\x9C\x85 Switched to [codex] talk 20");
  EXPECT_EQ(chat.map.get(5), (ChatSession{"codex", "x1020"}));
  EXPECT_EQ(chat.send("/switch +2"), "\xE2\x9C\x85 Switched to [codex] (no preview)");
  EXPECT_EQ(chat.map.get(5), (ChatSession{"codex", "x1002"}));
  // The stored backend wins over the default, which send leaves at "claude".
  EXPECT_EQ(chat.send("/model"), "Current model: ChatGPT. Switch with /model claude or /model chatgpt.");
  EXPECT_EQ(chat.send("/switch 30"), "\xE2\x9C\x85 Switched to [codex] talk 30");  // the last one
  EXPECT_EQ(chat.map.get(5), (ChatSession{"codex", "x1030"}));
  EXPECT_EQ(chat.send("/switch 31"), kNotFound);
  // "c1" is not a number, so it is matched as the beginning of an id. c1001, c1003 and others fit,
  // and the first in list order is taken.
  EXPECT_EQ(chat.send("/switch c1"), "\xE2\x9C\x85 Switched to [claude] talk 1");  // the newest match
  EXPECT_EQ(chat.send("/switch x"), "\xE2\x9C\x85 Switched to [codex] (no preview)");
  EXPECT_EQ(chat.send("/switch -1"), kNotFound);

  // 0 is no position: it looks for an id beginning with "0"; digits are a
  // position, never a prefix.
  chat.list[3].id = "0abc";
  // Index 4 is item 5. Were "17" looked up as an id, the reply would name talk 5 instead of talk
  // 17.
  chat.list[4].id = "17";
  EXPECT_EQ(chat.send("/switch 0"), "\xE2\x9C\x85 Switched to [codex] talk 4");
  EXPECT_EQ(chat.send("/switch 17"), "\xE2\x9C\x85 Switched to [claude] talk 17");
  EXPECT_EQ(chat.map.get(5)->session_id, chat.list[16].id);

  chat.list = stored(20);
  // x1004 is item 4, so that row should carry the mark and no other.
  chat.map.set(5, ChatSession{"codex", "x1004"});
  std::string reply = chat.send("/sessions");
  EXPECT_TRUE(
      reply.starts_with("Recent conversations (newest first):\n\n1. [claude] talk 1 (2 msgs)\n\n"
                        "2. [codex] (no preview) (4 msgs)\n\n"))
      << reply;
  EXPECT_NE(reply.find("\n\n15. [claude] talk 15 (30 msgs)\n\n"), std::string::npos);
  EXPECT_EQ(reply.find("16. "), std::string::npos);
  EXPECT_NE(reply.find("4. [codex] talk 4 (8 msgs)  \xE2\x86\x90 current\n"), std::string::npos);
  size_t marks = 0;
  for (size_t p = reply.find("current"); p != std::string::npos; p = reply.find("current", p + 1)) ++marks;
  EXPECT_EQ(marks, 1u);
  EXPECT_TRUE(reply.ends_with("\n\nSend /switch <number> to continue one of these.")) << reply;

  chat.list.clear();
  EXPECT_EQ(chat.send("/sessions"), "No conversations yet \xE2\x80\x94 just message me to start one.");
  EXPECT_EQ(chat.send("/switch 1"), kNotFound);

  EXPECT_EQ(chat.send("/new"), "\xF0\x9F\x86\x95 Started a fresh conversation.");
  // /new removes the entry instead of emptying its session, so the default backend applies again.
  EXPECT_FALSE(chat.map.get(5));
}

TEST(TelegramSlashCommands, Labels) {
  EXPECT_EQ(telegram::label("claude"), "Claude");
  EXPECT_EQ(telegram::label("codex"), "ChatGPT");
  // The match is exact: an unlisted spelling comes back unchanged, whereas the words given to
  // /model ignore case.
  EXPECT_EQ(telegram::label("Codex"), "Codex");
}
