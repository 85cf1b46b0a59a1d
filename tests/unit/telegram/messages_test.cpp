/*
 * Drives the handling of one chat message from end to end against fakes and checks two helpers,
 * chunk_for_telegram and pick_backend, with tables of cases. Bridge builds the surroundings: a
 * home, a PATH with fake agents, a fake Bot API and an App that talks to it. A test sets
 * environment overrides or a stored session first, then calls handle, and only then reads what was
 * left behind: texts sent, typing calls, events and the session map. Reading straight after handle
 * works because the reply has been sent by the time it returns.
 */
#include "telegram/messages.h"

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "base/event_sink.h"
#include "base/tasks.h"
#include "support/fake_agents.h"
#include "support/fake_bot_api.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using telegram::ChatSession;

namespace {

// Begins the replies that report a failure; an agent's own words and "(empty response)" come
// without it.
const std::string kWarn = "\xE2\x9A\xA0\xEF\xB8\x8F ";
const std::string kToken = "4242:secret-token";

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Counts UTF-8 characters by skipping continuation bytes, those whose top two bits are 10. For
// "\xC3\xA9", 0xC3 counts and 0xA9 does not, so two bytes give a length of 1.
std::vector<size_t> char_lengths(const std::vector<std::string>& pieces) {
  std::vector<size_t> out;
  for (auto& p : pieces) {
    size_t n = 0;
    for (unsigned char c : p) n += (c & 0xC0) != 0x80;
    out.push_back(n);
  }
  return out;
}

// A temporary HOME, fake agents on PATH, a fake Bot API and an App aimed at it.
struct Bridge {
  testenv::TempHome home;
  testenv::FakePath path;
  testenv::TempDir files;
  testenv::FakeBotApi api;
  testenv::RecordingSink sink;
  std::unique_ptr<core::App> app;
  // Shared with each handle call, so a test can store a chat's session beforehand, and a second
  // turn sees what the first one saved.
  std::shared_ptr<telegram::SessionMap> sessions = std::make_shared<telegram::SessionMap>();

  // An empty list leaves neither agent on PATH. The context is filled in before the App is built
  // from it, and the 50 ms interval lets several typing indicators arrive within a short test.
  explicit Bridge(std::initializer_list<std::string> agents = {"claude", "codex"}) : path(agents) {
    core::Context ctx;
    ctx.telegram_api_base = api.base_url();
    ctx.telegram_typing_interval = 50ms;
    app = std::make_unique<core::App>(ctx, sink);
  }
  // The destructor body runs before the members are destroyed, so background tasks get up to 10 s
  // to finish while the App, the sink and the fake API still exist.
  ~Bridge() { tasks::wait_idle(10s); }

  // The agent's turn holds until the n-th typing indicator has reached the Bot
  // API: a fast fake agent could otherwise end before the first one is sent.
  void hold_agent_until_typing(size_t n) {
    // Call this before handle, since the agent must find the variable when it starts. The fake API
    // writes the gate file on the n-th sendChatAction, which releases the agent. The callback
    // copies the path because this local is gone by the time it runs.
    auto gate = files.path() / "typing-sent";
    hold.emplace("FAKE_CLAUDE_HOLD", gate.string());
    api.when("sendChatAction", n, [gate] { testenv::write(gate, ""); });
  }
  // Keeps the variable set until the Bridge is destroyed. The gate file stays as well, so a later
  // turn on the same Bridge finds it already written.
  std::optional<testenv::ScopedEnv> hold;

  // Success means the message was dealt with, not that the agent worked: an unknown back-end or a
  // program that cannot start still returns a value and is reported as a chat reply.
  std::expected<void, std::string> handle(const std::string& text, int64_t chat = -1001,
                                          const std::string& default_backend = "claude") {
    return telegram::handle_telegram_message(*app, {sessions, kToken, chat, text, default_backend});
  }
  std::vector<std::string> event_lines() const {
    std::vector<std::string> out;
    for (auto& e : sink.events()) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }
};

}  // namespace

TEST(TelegramChunks, Pieces) {
  const std::string line99(99, 'a');
  std::string fifty;
  // 50 lines of 99 joined by 49 line feeds make 4999 characters. Forty lines take 40*99 + 39 =
  // 3999, and a 41st would need 4099, so the first piece ends there. The other ten take 990 + 9 =
  // 999.
  for (int i = 0; i < 50; ++i) fifty += (i ? "\n" : "") + line99;

  struct Case {
    const char* name;
    std::string reply;
    std::vector<size_t> lengths;
  };
  // An empty reply still gives one empty piece, not an empty list. Text of up to 4000 characters
  // passes through untouched, blank lines and CRLF included: 2 + 3996 + 2 is exactly 4000.
  const Case cases[] = {
      {"empty", "", {0}},
      {"4000 whole", std::string(4000, 'x'), {4000}},
      {"4000 with blank lines kept", "\n\n" + std::string(3996, 'x') + "\r\n", {4000}},
      {"one line of 4001", std::string(4001, 'x'), {4000, 1}},
      {"one line of 8000", std::string(8000, 'x'), {4000, 4000}},
      {"50 lines of 99", fifty, {3999, 999}},
      {"characters, not bytes", repeat("\xC3\xA9", 4001), {4000, 1}},
      {"four-byte characters", repeat("\xF0\x9F\x98\x80", 4000), {4000}},
  };
  for (const auto& c : cases) {
    auto pieces = telegram::chunk_for_telegram(c.reply);
    EXPECT_EQ(char_lengths(pieces), c.lengths) << c.name;
  }
  auto fiftyp = telegram::chunk_for_telegram(fifty);
  ASSERT_EQ(fiftyp.size(), 2u);
  EXPECT_EQ(fiftyp[0], fifty.substr(0, 3999));
  // Index 3999 is the line feed at the break; it belongs to neither piece.
  EXPECT_EQ(fiftyp[1], fifty.substr(4000));

  // Longer than one piece: CRLF comes out as LF, a blank line where a piece
  // begins is dropped, one inside a piece stays (so a piece may end with LF).
  const std::string a(3000, 'a'), b(1500, 'b'), c(2000, 'c');
  // The first line plus its blank line take 3001 characters, and adding b would pass 4000, so b
  // opens the second piece. There b, a line feed and c fit in 1500 + 1 + 2000 = 3501.
  EXPECT_EQ(telegram::chunk_for_telegram("\n\n" + a + "\r\n\r\n" + b + "\r\n" + c + "\n"),
            (std::vector<std::string>{a + "\n", b + "\n" + c}));
  // A line that is too long is cut at 4000, and its 500-character tail stays a piece of its own:
  // "end" is not joined to it although it would fit.
  const std::string big(4500, 'z');
  EXPECT_EQ(telegram::chunk_for_telegram(big + "\n\nend"),
            (std::vector<std::string>{big.substr(0, 4000), big.substr(4000), "end"}));
  // The first line fills its piece, so the blank line would open the next one and is dropped
  // there.
  EXPECT_EQ(telegram::chunk_for_telegram(std::string(4000, 'q') + "\n\nend"),
            (std::vector<std::string>{std::string(4000, 'q'), "end"}));
}

TEST(TelegramMessages, DefaultBackendRule) {
  using S = backend::BackendStatus;
  // The last field is the signed-in flag, which makes a back-end eligible.
  S claude_in{"claude", "Claude", "1", true}, claude_out{"claude", "Claude", "1", false};
  S codex_in{"codex", "ChatGPT", "1", true}, codex_out{"codex", "ChatGPT", std::nullopt, false};
  struct Case {
    std::vector<S> statuses;
    std::string default_backend;
    std::string picked;
  };
  // The default wins if it is listed and signed in, otherwise the first signed-in entry does. With
  // none signed in the answer is claude, even when the default is codex.
  const Case cases[] = {
      {{claude_in, codex_in}, "codex", "codex"},
      {{claude_in, codex_out}, "codex", "claude"},
      {{claude_out, codex_out}, "codex", "claude"},
      {{claude_out, codex_in}, "claude", "codex"},
      {{claude_in, codex_in}, "Codex", "claude"},  // exact ids only
      {{codex_in}, "claude", "codex"},             // a check that failed drops its back-end
      {{}, "codex", "claude"},
  };
  for (const auto& c : cases) EXPECT_EQ(telegram::pick_backend(c.statuses, c.default_backend), c.picked);
}

TEST(TelegramMessages, AgentTurnRepliesAndResumesTheSession) {
  Bridge b;
  testenv::ScopedEnv args("FAKE_CLAUDE_ARGS", (b.files.path() / "args").string());
  // Without the hold, the fake agent could finish before an indicator was sent, and the typing
  // check below would fail now and then.
  b.hold_agent_until_typing(1);
  ASSERT_TRUE(b.handle("  what is up? \n"));
  EXPECT_EQ(b.api.sent_texts(), (std::vector<std::string>{"Hello from claude"}));
  auto typing = b.api.calls("sendChatAction");
  ASSERT_GE(typing.size(), 1u);
  EXPECT_EQ(typing[0].body, R"({"action":"typing","chat_id":-1001})");
  EXPECT_EQ(b.event_lines(),
            (std::vector<std::string>{R"(telegram-event {"chat_id":-1001,"text":"  what is up? \n","type":"received"})",
                                      R"(telegram-event {"chat_id":-1001,"type":"replied"})"}));
  auto argv = testenv::recorded_args(b.files.path() / "args");
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv.back(), "  what is up? \n");  // the prompt as received
  EXPECT_EQ(b.sessions->get(-1001), (ChatSession{"claude", "4f0c6f4e-6a8e-4a38-9d0b-2f1f3c7d9b11"}));
  EXPECT_TRUE(std::filesystem::is_directory(b.home.path() / ".zudozudevu"));

  // The next turn resumes that session; a text starting with "-" is a prompt.
  ASSERT_TRUE(b.handle("--help"));
  argv = testenv::recorded_args(b.files.path() / "args");
  auto resume = std::find(argv.begin(), argv.end(), "--resume");
  ASSERT_NE(resume, argv.end());
  ASSERT_NE(resume + 1, argv.end());
  EXPECT_EQ(*(resume + 1), "4f0c6f4e-6a8e-4a38-9d0b-2f1f3c7d9b11");
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv.back(), "--help");
  // The "--" ends option parsing, so a message such as "--help" reaches the agent as its prompt
  // instead of being read as a flag.
  EXPECT_EQ(argv[argv.size() - 2], "--");
  EXPECT_EQ(b.api.sent_texts().size(), 2u);
}

TEST(TelegramMessages, RepliesWhateverTheAgentPrinted) {
  struct Case {
    const char* name;
    // nullopt leaves the variable unset and the fake keeps its default behaviour, while "" sets it
    // to empty output. The last case therefore still prints the usual greeting, which wins over
    // both the stderr text and exit code 3.
    std::optional<std::string> out, err, exit;
    std::string reply;
    bool session;
  };
  const Case cases[] = {
      {"stderr only", "", "boom\n", std::nullopt, kWarn + "boom", false},
      {"nothing at all", "", std::nullopt, std::nullopt, "(empty response)", false},
      {"failed exit after a reply", std::nullopt, "oops", "3", "Hello from claude", true},
  };
  for (const auto& c : cases) {
    Bridge b;
    // The chat has chosen claude: no sign-in checks, which these outputs would fail.
    b.sessions->set(-1001, ChatSession{"claude", std::nullopt});
    // Declared inside the loop so that each case's overrides are undone before the next case
    // starts.
    std::optional<testenv::ScopedEnv> out, err, exit;
    if (c.out) out.emplace("FAKE_CLAUDE_STDOUT", *c.out);
    if (c.err) err.emplace("FAKE_CLAUDE_STDERR", *c.err);
    if (c.exit) exit.emplace("FAKE_CLAUDE_EXIT", *c.exit);
    ASSERT_TRUE(b.handle("hi"));
    EXPECT_EQ(b.api.sent_texts(), (std::vector<std::string>{c.reply})) << c.name;
    EXPECT_EQ(b.sessions->get(-1001)->session_id.has_value(), c.session) << c.name;
  }
}

TEST(TelegramMessages, BackendOfTheChatOrTheDefaultRule) {
  {
    // No state: the signed-in default.
    Bridge b;
    ASSERT_TRUE(b.handle("hi", 9, "codex"));
    EXPECT_EQ(b.api.sent_texts(), (std::vector<std::string>{"Hello from codex"}));
    // The back-end picked by the rule is stored for the chat, so later turns need not choose
    // again.
    EXPECT_EQ(b.sessions->get(9)->backend, "codex");
  }
  {
    // The default's program is missing: the first signed-in one.
    Bridge b({"claude"});
    ASSERT_TRUE(b.handle("hi", 9, "codex"));
    EXPECT_EQ(b.api.sent_texts(), (std::vector<std::string>{"Hello from claude"}));
  }
  {
    // A chat keeps its back-end; an unknown one is reported, nothing changes.
    Bridge b;
    b.sessions->set(9, ChatSession{"gemini", std::nullopt});
    ASSERT_TRUE(b.handle("hi", 9));
    EXPECT_EQ(b.api.sent_texts(), (std::vector<std::string>{kWarn + "unknown backend: gemini"}));
    EXPECT_EQ(b.sessions->get(9), (ChatSession{"gemini", std::nullopt}));
  }
  {
    // Neither program on PATH: claude, which cannot be started.
    Bridge b({});
    ASSERT_TRUE(b.handle("hi", 9, "codex"));
    auto texts = b.api.sent_texts();
    ASSERT_EQ(texts.size(), 1u);
    // Only the start is compared; the reason that follows is left open.
    EXPECT_TRUE(texts[0].starts_with(kWarn + "failed to run claude: ")) << texts[0];
  }
}

TEST(TelegramMessages, CommandsAnswerOnceWithoutTypingOrEvents) {
  Bridge b;
  // Commands are recognised after trimming and in any letter case.
  ASSERT_TRUE(b.handle("  /HELP  "));
  ASSERT_TRUE(b.handle("/model gpt", 9));
  auto texts = b.api.sent_texts();
  ASSERT_EQ(texts.size(), 2u);
  // This is a length in bytes, so an edit to the help text has to be matched here.
  EXPECT_EQ(texts[0].size(), 302u);
  // The name "gpt" selects codex, and the chat starts without a session id.
  EXPECT_EQ(b.sessions->get(9), (ChatSession{"codex", std::nullopt}));
  EXPECT_TRUE(b.api.calls("sendChatAction").empty());
  // Has to be checked before the prompt below, which adds a received and a replied event.
  EXPECT_TRUE(b.sink.events().empty());

  // A text that only mentions a command is a prompt.
  ASSERT_TRUE(b.handle("please /help"));
  EXPECT_EQ(b.sink.events().size(), 2u);
}

TEST(TelegramMessages, TypingRepeatsWhileTheAgentWorksAndStopsBeforeTheReply) {
  Bridge b;
  b.hold_agent_until_typing(3);
  ASSERT_TRUE(b.handle("slow"));
  EXPECT_EQ(b.api.sent_texts(), (std::vector<std::string>{"Hello from claude"}));
  // The indicator, with any request of it in flight, has ended before the reply goes.
  size_t typed = 0;
  bool replied = false;
  // Walks the recorded calls in order, so an indicator listed after the first sendMessage fails
  // the test.
  for (const auto& c : b.api.calls()) {
    if (c.method == "sendMessage") replied = true;
    if (c.method != "sendChatAction") continue;
    EXPECT_FALSE(replied) << "an indicator after the reply";
    ++typed;
  }
  EXPECT_GE(typed, 3u);
}
