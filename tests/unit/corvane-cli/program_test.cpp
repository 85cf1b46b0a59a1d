// The real `corvane` program, run as the application runs it: by argument list,
// with a temporary HOME, its daemon on a loopback port and its MCP server fed a
// scripted exchange.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "base/http.h"
#include "base/json.h"
#include "base/process.h"
#include "support/http_server.h"
#include "support/test_env.h"
#include "support/wait.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kBin = ZZ_BINARY_DIR "/app/corvane";
// The well-known BIP-39 test phrase. Its last word carries the checksum and has five letters, so
// the bad cases below cut five characters and append another word.
const std::string kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// `code` is the exit status, or -1 when the program could not be run to its end. `json` throws
// when the output is not JSON.
struct Run {
  int code;
  std::string out, err;
  ojson json() const { return ojson::parse(out); }
};

// One temporary home and the program runs made in it. Each run is a new process, so what one
// command leaves for the next is carried by files under that home.
struct Cv {
  testenv::TempDir home;

  Run run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
    proc::Options o;
    o.argv = {kBin};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env["HOME"] = home.path().string();
    // Standard input becomes a pipe just for callers that pass text, such as the MCP test.
    if (input) o.in = proc::Stdio::Pipe;
    auto r = proc::run(o, 20s, input);
    // Records the failure here and returns code -1, so the caller's own exit code check fails as
    // well instead of the test stopping.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return {-1, "", ""};
    return {r->status.code, r->out, r->err};
  }
  // A --json run that must succeed.
  ojson ok(std::vector<std::string> args) const {
    // The flag goes in front of the command words, as a global option.
    args.insert(args.begin(), "--json");
    auto r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // A failed run gives a JSON null, since its output need not be parseable.
    return r.code == 0 ? r.json() : ojson();
  }
  // An empty name gives the configuration folder itself with a trailing slash, which the mode and
  // existence checks use.
  fs::path file(const std::string& name) const { return home.path() / ".config/corvane" / name; }

  // The order matters: `verify` refuses until consent is accepted, and the code has to be fetched
  // with `login code` because the answer to `login` leaves it out.
  void sign_in(const std::string& email) const {
    ok({"consent", "accept"});
    ok({"login", "--email", email});
    std::string code = ok({"login", "code"})["code"];
    ok({"verify", "--email", email, "--code", code});
  }
};

// `corvane serve` on a free loopback port for the test's life.
struct Daemon {
  // Declared before `child` and set before the constructor body runs, which puts the port on the
  // command line.
  int port = testenv::closed_port();
  std::optional<proc::Child> child;

  // Starting the process does not mean that it listens yet, so the constructor polls /health until
  // it answers 200. Its output is discarded, so no unread pipe can fill up and stall it.
  explicit Daemon(const Cv& cv) {
    proc::Options o;
    o.argv = {kBin, "serve", "--port", std::to_string(port), "--host", "127.0.0.1"};
    o.env["HOME"] = cv.home.path().string();
    o.out = proc::Stdio::Null;
    o.err = proc::Stdio::Null;
    auto c = proc::spawn(o);
    EXPECT_TRUE(c);
    if (c) child.emplace(std::move(*c));
    if (child && testenv::wait_until([&] { return get("/health").status == 200; })) return;
    ADD_FAILURE() << "daemon never became healthy";
  }
  // Asks the daemon to stop and waits until it has. Declare a Daemon after its Cv: it is then
  // destroyed first, and the process is gone before the home folder is removed.
  ~Daemon() {
    if (child) {
      child->signal(SIGTERM);
      child->wait();
    }
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  // A request that fails outright gives a default response, so the health poll can go on trying
  // while the port is still closed.
  http::Response get(const std::string& path) const {
    auto r = http::send({.url = base() + path, .timeout = 2s});
    return r ? *r : http::Response{};
  }
  // Headers passed by a caller replace the default list, so a test that adds one must repeat
  // Content-Type if it wants it.
  http::Response post(const std::string& tool, const std::string& body,
                      std::vector<std::pair<std::string, std::string>> headers = {
                          {"Content-Type", "application/json"}}) const {
    auto r = http::send(
        {.method = "POST", .url = base() + "/api/tools/" + tool, .headers = headers, .body = body, .timeout = 10s});
    return r ? *r : http::Response{};
  }
  // A raw request over a socket, for what a polite client would never send.
  std::string raw(const std::string& bytes) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    // Reads until the daemon closes the connection, so the reply may arrive in any number of
    // pieces.
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
    ::close(fd);
    return out.substr(0, out.find("\r\n"));
  }
};

// Permission bits only. The struct starts zeroed, so a missing file gives 0 and fails a comparison
// with 0600 or 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(CorvaneProgram, VersionUsageAndUnknownCommands) {
  Cv cv;
  auto v = cv.run({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "1.94.0\n");
  // Exit code 2 means that the command line itself is wrong; code 1, further down, that a
  // well-formed command failed. Errors go to standard error and leave standard output empty, so a
  // caller parsing the output never meets error text.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"nope"}, "corvane: unknown command `nope` (see `corvane --help`)\n"},
      {{"wallet", "keychain"},
       "corvane: `corvane wallet keychain` needs one of: `list`, `backup`, `restore`, `delete`\n"},
      {{"wallet", "list", "--bogus", "1"}, "corvane: unknown option --bogus for `wallet list`\n"},
      {{"wallet", "rename", "--wallet"}, "corvane: option --wallet needs a value\n"},
      {{"wallet", "rename", "--wallet", "a", "--wallet", "b"}, "corvane: option --wallet is given twice\n"},
      {{"wallet", "list", "stray"}, "corvane: unknown command `wallet list stray` (see `corvane --help`)\n"},
  };
  for (auto& c : cases) {
    auto r = cv.run(c.args);
    EXPECT_EQ(r.code, 2) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // What only the Corvane service can do says so, flags and all.
  auto swap = cv.run({"--json", "token", "swap", "--from", "USDC", "--to", "SOL"});
  EXPECT_EQ(swap.code, 1);
  EXPECT_EQ(swap.err, "`corvane token swap` needs the Corvane service, which this offline CLI cannot reach\n");
  EXPECT_EQ(cv.run({"wallet", "activity", "list"}).code, 1);
  // A missing required option is the tool's own error, exit 1.
  auto r = cv.run({"verify", "--email", "a@b.co"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "`verify` needs --code\n");
  EXPECT_FALSE(fs::exists(cv.file("")));  // nothing written by failed runs
}

TEST(CorvaneProgram, SignInWithCodeAndSignOut) {
  Cv cv;
  auto none = cv.run({"--json", "user", "retrieve"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "not signed in (sign in with `corvane login --email ADDRESS`)\n");

  EXPECT_EQ(cv.run({"login", "--email", "not-an-address"}).err, "Enter a valid email address\n");
  // The address keeps its capitals when stored and shown, while `verify` below matches it in lower
  // case.
  auto sent = cv.ok({"login", "--email", "Ada@Example.com"});
  EXPECT_EQ(sent["sent"], true);
  EXPECT_FALSE(sent.contains("code"));  // the answer the daemon gives a page carries no code
  std::string code = cv.ok({"login", "code"})["code"];
  ASSERT_EQ(code.size(), 6u);

  // Consent comes first, as the application arranges it.
  EXPECT_EQ(cv.run({"verify", "--email", "ada@example.com", "--code", code}).err,
            "consent not accepted (run `corvane consent accept` first)\n");
  EXPECT_EQ(cv.run({"consent", "accept"}).code, 0);
  EXPECT_EQ(cv.run({"verify", "--email", "someone@else.com", "--code", code}).err,
            "no sign-in code was requested for someone@else.com\n");
  // Picks a code that is sure to differ from the real one, which could by chance be the first
  // choice.
  std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(cv.run({"verify", "--email", "ada@example.com", "--code", wrong}).err, "that code is not valid\n");

  // The three refusals above, for consent, address and code, must not have used up the code.
  auto ok = cv.run({"verify", "--email", "ada@example.com", "--code", code});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "Signed in as Ada@Example.com\n");
  EXPECT_EQ(cv.ok({"user", "retrieve"})["email"], "Ada@Example.com");
  // The session file is for its owner alone, and so is the folder around it.
  EXPECT_EQ(mode_of(cv.file("session.json")), 0600u);
  EXPECT_EQ(mode_of(cv.file("")), 0700u);
  // A used code is gone.
  EXPECT_EQ(cv.run({"verify", "--email", "ada@example.com", "--code", code}).code, 1);

  EXPECT_EQ(cv.run({"logout"}).out, "Signed out.\n");
  EXPECT_EQ(cv.run({"user", "retrieve"}).code, 1);
  EXPECT_EQ(cv.run({"logout"}).code, 0);  // signing out twice is no error
}

TEST(CorvaneProgram, SignInCodesRunOutAndWearOut) {
  Cv cv;
  cv.ok({"consent", "accept"});
  cv.ok({"login", "--email", "a@b.co"});
  std::string code = cv.ok({"login", "code"})["code"];
  std::string wrong = code == "000000" ? "111111" : "000000";
  // Four wrong codes get the ordinary answer and the fifth voids the request. After that the right
  // code is refused too, and a new request is needed.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(cv.run({"verify", "--email", "a@b.co", "--code", wrong}).err, "that code is not valid\n");
  EXPECT_EQ(cv.run({"verify", "--email", "a@b.co", "--code", wrong}).err, "too many wrong codes; request a new one\n");
  EXPECT_EQ(cv.run({"verify", "--email", "a@b.co", "--code", code}).code, 1);  // voided

  cv.ok({"login", "--email", "a@b.co"});
  // Expiry is judged from the stored file, so moving its time far into the past replaces waiting.
  // The code is taken from the same file and is right, which leaves expiry as the reason for the
  // refusal.
  auto pending = ojson::parse(testenv::read(cv.file("login.json")));
  pending["expiresAt"] = 1000;
  testenv::write(cv.file("login.json"), pending.dump());
  EXPECT_EQ(cv.run({"verify", "--email", "a@b.co", "--code", pending["code"]}).err,
            "the sign-in code has expired; request a new one\n");
  EXPECT_EQ(cv.run({"user", "retrieve"}).code, 1);
}

TEST(CorvaneProgram, WalletsDeriveStandardAddresses) {
  Cv cv;
  // Cuts the first eight characters, the word "abandon" and its space, and puts the word back in
  // capitals with extra white space around the phrase. Import must even out both before it checks
  // the words.
  auto w = cv.ok({"wallet", "import", "--name", "main", "--mnemonic", "  ABANDON " + kPhrase.substr(8) + "\n"});
  EXPECT_EQ(w["type"], "hd");
  // The seven Ethereum-style chains share one address, while Solana, Bitcoin and Tron each have
  // their own. Comparing dumped text also fixes the order of the chains.
  EXPECT_EQ(w["addresses"].dump(), ojson({{"ethereum", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                                          {"base", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                                          {"arbitrum", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                                          {"optimism", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                                          {"polygon", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                                          {"bnb", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                                          {"avalanche", "0x9858EfFD232B4033E47d90003D41EC34EcaEda94"},
                                          {"solana", "HAgk14JpMQLgt6rVgv7cBQFJWFto5Dqxi472uT3DKpqk"},
                                          {"bitcoin", "bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu"},
                                          {"tron", "TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH"}})
                                       .dump());

  auto k = cv.ok({"wallet", "import", "--key", "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318",
                  "--chain", "base"});
  // A wallet imported without a name gets a numbered one.
  EXPECT_EQ(k["name"], "wallet-1");
  EXPECT_EQ(k["type"], "imported");
  EXPECT_EQ(k["addresses"]["base"], "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23");
  // A key imported for one Ethereum-style chain serves the others as well, with the same address.
  EXPECT_EQ(k["addresses"]["ethereum"], "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23");

  // Each case fails for one reason, and some fix the order of the checks: two words, one of them
  // unknown, are reported as a wrong count. 128 hexadecimal digits are 64 bytes, so that Solana
  // key has an accepted length and fails on its halves. The same phrase under a new name is still
  // a duplicate, and a name already taken is reported ahead of that.
  struct Bad {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"--mnemonic", kPhrase.substr(0, kPhrase.size() - 5) + "abandon"},
       "the recovery phrase's checksum does not match (a word is wrong or out of order)"},
      {{"--mnemonic", "abandon zzz"}, "a recovery phrase has 12, 15, 18, 21 or 24 words, not 2"},
      {{"--mnemonic", kPhrase.substr(0, kPhrase.size() - 5) + "abouts"},
       "'abouts' is not a word of the recovery-phrase list"},
      {{"--key", "12ab", "--chain", "ethereum"},
       "a private key for ethereum is 32 bytes written as 64 hexadecimal digits"},
      {{"--key", std::string(64, '0'), "--chain", "ethereum"},
       "a private key for ethereum is 32 bytes written as 64 hexadecimal digits"},
      {{"--key", "not base58 0OIl", "--chain", "solana"},
       "a Solana private key is the base58 (or hex) form of 32 or 64 bytes"},
      {{"--key", std::string(128, '1'), "--chain", "solana"},
       "the Solana key pair's public half does not match its private half"},
      {{"--mnemonic", kPhrase, "--name", "other"}, "this wallet is already here, named 'main'"},
      {{"--mnemonic", kPhrase, "--name", "main"}, "a wallet named 'main' already exists"},
      {{}, "`wallet import` needs either --mnemonic or --key"},
  };
  for (auto& b : bad) {
    std::vector<std::string> args{"wallet", "import"};
    args.insert(args.end(), b.args.begin(), b.args.end());
    auto r = cv.run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, b.err + "\n");
  }
  // The two good imports are there, and none of the failed ones left a wallet behind.
  EXPECT_EQ(cv.ok({"wallet", "list"}).size(), 2u);
}

TEST(CorvaneProgram, WalletSecretsStaySealedAndExportRoundTrips) {
  Cv cv;
  auto created = cv.ok({"wallet", "create", "--name", "fresh"});
  auto exported = cv.ok({"wallet", "export", "--wallet", "fresh"});
  std::string phrase = exported["mnemonic"];
  // Eleven spaces make twelve words.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11);
  std::string stored = testenv::read(cv.file("wallets.json"));
  // The inner search finds the second space, so this looks for the first two words of the phrase.
  // A pair would reveal a partly readable phrase, while a single short word might turn up by
  // chance.
  EXPECT_EQ(stored.find(phrase.substr(0, phrase.find(' ', phrase.find(' ') + 1))), std::string::npos);
  EXPECT_EQ(mode_of(cv.file("wallets.json")), 0600u);
  EXPECT_EQ(mode_of(cv.file("wallet-key.json")), 0600u);
  // Both the JSON and the plain listing are checked, since each is formatted separately for
  // output.
  for (auto& line : {cv.run({"--json", "wallet", "list"}).out, cv.run({"wallet", "list"}).out})
    EXPECT_EQ(line.find(phrase), std::string::npos);

  // The exported phrase opens the same addresses elsewhere.
  Cv other;
  // The second home shares no files with the first, so equal addresses can come from the phrase
  // alone.
  EXPECT_EQ(other.ok({"wallet", "import", "--mnemonic", phrase})["addresses"], created["addresses"]);

  // A damaged device key does not open the secret, and says so.
  testenv::write(cv.file("wallet-key.json"), R"({"key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})");
  // The key file was replaced with well-formed JSON, so the error names the secret that does not
  // open and not an unreadable file.
  EXPECT_EQ(cv.run({"wallet", "export", "--wallet", "fresh"}).err,
            "cannot open the secret of 'fresh': the secret does not open with this device's key\n");
}

TEST(CorvaneProgram, KeychainBackupRestoreAndGuardedDelete) {
  Cv cv;
  cv.ok({"wallet", "create", "--name", "a"});
  cv.ok({"wallet", "create", "--name", "b"});
  EXPECT_EQ(cv.run({"wallet", "delete", "--wallet", "a"}).code, 1);  // no backup yet: refused
  EXPECT_EQ(cv.ok({"wallet", "keychain", "list"})["wallets"], ojson::array());

  auto backed = cv.ok({"wallet", "keychain", "backup", "--wallet", "a"});
  EXPECT_EQ(backed.dump(), R"({"backedUp":["a"],"skipped":[]})");
  // An unknown name is no failed run: the command exits with 0 and gives the reason under
  // `skipped`, so callers have to look there.
  EXPECT_EQ(cv.ok({"wallet", "keychain", "backup", "--wallet", "zz"})["skipped"][0]["reason"], "no wallet named 'zz'");
  // The same command was refused before the backup existed. Wallet b has no backup, so it takes
  // --force to delete it.
  EXPECT_EQ(cv.ok({"wallet", "delete", "--wallet", "a"}).dump(), R"({"deleted":true,"wallet":"a"})");
  EXPECT_EQ(cv.ok({"wallet", "delete", "--wallet", "b", "--force"})["deleted"], true);
  EXPECT_EQ(cv.ok({"wallet", "list"}), ojson::array());

  auto restored = cv.ok({"wallet", "keychain", "restore", "--wallet", "a"});
  EXPECT_EQ(restored["restored"][0]["name"], "a");
  EXPECT_EQ(cv.ok({"wallet", "keychain", "restore", "--wallet", "a"})["skipped"][0]["reason"],
            "a wallet named 'a' already exists");
  // Without a name, a wallet that is already present is passed over without an entry under
  // `skipped`; naming it, as above, reports it.
  EXPECT_EQ(cv.ok({"wallet", "keychain", "restore"}).dump(), R"({"restored":[],"skipped":[]})");
  // The backup has to carry the secret and not just the name and addresses, or this export would
  // fail after the restore.
  EXPECT_TRUE(cv.ok({"wallet", "export", "--wallet", "a"}).contains("mnemonic"));

  // The new name is trimmed. The backup keeps the name it was made under, so it is still deleted
  // as `a` below.
  EXPECT_EQ(cv.ok({"wallet", "rename", "--wallet", "a", "--name", " main "})["name"], "main");
  EXPECT_EQ(cv.ok({"wallet", "keychain", "delete", "--wallet", "a"})["deleted"], true);
  // Deleting a backup twice is an error, unlike signing out twice.
  EXPECT_EQ(cv.run({"wallet", "keychain", "delete", "--wallet", "a"}).err, "no Keychain backup named 'a'\n");
}

TEST(CorvaneProgram, MarketDataComesOnlyFromTheLocalFile) {
  Cv cv;
  // Without a market file, the listing commands succeed with no items and a notice. Retrieving one
  // named token, below, has nothing to return and fails.
  for (auto words : {std::vector<std::string>{"token", "list"},
                     {"token", "search", "--query", "usd"},
                     {"token", "balance", "list"}}) {
    auto r = cv.ok(words);
    EXPECT_EQ(r["items"], ojson::array());
    EXPECT_NE(r["notice"].get<std::string>().find("missing or empty"), std::string::npos);
  }
  EXPECT_EQ(cv.run({"token", "retrieve", "--token", "USDC"}).code, 1);

  auto w = cv.ok({"wallet", "import", "--name", "main", "--mnemonic", kPhrase});
  // The path ends in a slash, so its parent is the configuration folder itself.
  fs::create_directories(cv.file("").parent_path());
  // One token has no price, and one balance belongs to an address that is not in the wallet, to be
  // left out later.
  testenv::write(
      cv.file("market.json"),
      ojson({{"tokens",
              {{{"symbol", "USDC"}, {"name", "USD Coin"}, {"chain", "solana"}, {"priceUsd", 1}},
               {{"symbol", "WETH"}, {"name", "Wrapped Ether"}, {"chain", "base"}}}},
             {"balances",
              {{{"chain", "solana"}, {"address", w["addresses"]["solana"]}, {"symbol", "USDC"}, {"amount", "2"}},
               {{"chain", "solana"}, {"address", "someone-else"}, {"symbol", "USDC"}, {"amount", "9"}}}}})
          .dump());
  // "ether" occurs in the name Wrapped Ether but not in the symbol WETH, so this shows that names
  // are searched, and without regard to case.
  auto found = cv.ok({"token", "search", "--query", "ether"});
  EXPECT_FALSE(found.contains("notice"));
  ASSERT_EQ(found["items"].size(), 1u);
  EXPECT_EQ(found["items"][0]["symbol"], "WETH");
  EXPECT_EQ(cv.ok({"token", "list", "--chain", "SOLANA"})["items"].size(), 1u);
  EXPECT_EQ(cv.ok({"token", "list", "--limit", "1"})["items"].size(), 1u);
  EXPECT_EQ(cv.ok({"token", "retrieve", "--token", "usdc"})["priceUsd"], 1);
  auto balances = cv.ok({"token", "balance", "list"});
  // Balances are matched to the user's wallets by address: the amount of 2 is kept, with the
  // wallet's name added, and the 9 held elsewhere is dropped.
  ASSERT_EQ(balances["items"].size(), 1u);
  EXPECT_EQ(balances["items"][0]["wallet"], "main");
  EXPECT_EQ(balances["items"][0]["amount"], "2");

  // A file that is present but broken is an error, where a missing one gave an empty list.
  testenv::write(cv.file("market.json"), "{not json");
  EXPECT_NE(cv.run({"token", "list"}).err.find("is not valid JSON"), std::string::npos);

  // The market file is still broken at this point, yet the purchase is refused for want of the
  // service.
  auto buy = cv.run({"--json", "buy", "--token", "USDC", "--chain", "base", "--amount", "50", "--wallet", "main"});
  EXPECT_EQ(buy.code, 1);
  EXPECT_NE(buy.err.find("checkout needs the Corvane service"), std::string::npos);
}

TEST(CorvaneProgram, DaemonAnswersLikeTheCommandLine) {
  Cv cv;
  cv.sign_in("ada@example.com");
  cv.ok({"wallet", "import", "--name", "main", "--mnemonic", kPhrase});
  Daemon d(cv);

  auto health = d.get("/health");
  ASSERT_EQ(health.status, 200);
  auto h = ojson::parse(health.body);
  EXPECT_EQ(h["ok"], true);
  EXPECT_EQ(h["version"], "1.94.0");
  EXPECT_EQ(h["toolsPath"], "/api/tools");
  // Shows that the answer comes from the process started here and not from another one that took
  // the port.
  EXPECT_EQ(h["pid"], d.child->pid());

  // A tool's name is its command words joined by underscores. An empty body, `{}` and `null` each
  // stand for no parameters.
  struct Case {
    std::string tool;
    std::string body;
    std::vector<std::string> words;
  } cases[] = {
      {"user_retrieve", "", {"user", "retrieve"}},
      {"wallet_list", "{}", {"wallet", "list"}},
      {"wallet_keychain_list", "null", {"wallet", "keychain", "list"}},
      {"token_search", R"({"query":"usd"})", {"token", "search", "--query", "usd"}},
      {"token_balance_list", R"({"wallet":"main"})", {"token", "balance", "list", "--wallet", "main"}},
      {"card_retrieve", "{}", {"card", "retrieve"}},
  };
  for (auto& c : cases) {
    auto r = d.post(c.tool, c.body);
    EXPECT_EQ(r.status, 200) << c.tool << ": " << r.body;
    // Compares parsed values, so the spacing of the two outputs does not matter.
    EXPECT_EQ(ojson::parse(r.body), cv.ok(c.words)) << c.tool;
  }
  // A change made through the daemon is seen by the command line.
  auto created = d.post("wallet_create", R"({"name":"via-daemon"})");
  EXPECT_EQ(created.status, 200);
  // The wallet imported before the daemon started and the one it made itself, both read from the
  // same home.
  EXPECT_EQ(cv.ok({"wallet", "list"}).size(), 2u);

  // An empty `error` means that the wording is left open and the reply just has to carry a string.
  // The status tells the kinds apart: 400 for a bad tool name or body, 403 for secrets, 409 for a
  // name already taken, 503 for what needs the service.
  struct Err {
    std::string tool, body;
    long status;
    std::string error;
  } errs[] = {
      {"no_such_tool", "{}", 400, "unknown tool `no_such_tool`"},
      {"token_transfer", R"({"to":"x"})", 503,
       "`corvane token transfer` needs the Corvane service, which this offline CLI cannot reach"},
      {"wallet_export", R"({"wallet":"main"})", 403,
       "`corvane wallet export` shows a secret and runs only in a terminal"},
      {"login_code", "{}", 403, "`corvane login code` shows a secret and runs only in a terminal"},
      {"wallet_create", R"({"name":"main"})", 409, "a wallet named 'main' already exists"},
      {"wallet_list", "[1]", 400, "parameters of `wallet list` must be a JSON object"},
      {"wallet_list", "{oops", 400, ""},
      {"buy", R"({"token":"USDC","chain":"base","amount":50,"wallet":"main"})", 503, ""},
  };
  for (auto& e : errs) {
    auto r = d.post(e.tool, e.body);
    EXPECT_EQ(r.status, e.status) << e.tool << " " << e.body;
    auto body = ojson::parse(r.body);
    if (!e.error.empty()) EXPECT_EQ(body["error"], e.error);
    else EXPECT_TRUE(body["error"].is_string());
  }
  // Signing out comes after the cases above because `user_retrieve` must succeed there; here it
  // turns into 401.
  EXPECT_EQ(d.post("logout", "{}").status, 200);
  EXPECT_EQ(d.post("user_retrieve", "{}").status, 401);
  EXPECT_EQ(d.get("/elsewhere").status, 404);
  EXPECT_EQ(d.get("/api/tools/wallet_list").status, 405);
}

TEST(CorvaneProgram, DaemonRefusesForeignAndMalformedRequests) {
  Cv cv;
  Daemon d(cv);
  // The body and content type are fine, so the Origin header alone causes the refusal.
  EXPECT_EQ(
      d.post("wallet_create", "{}", {{"Content-Type", "application/json"}, {"Origin", "https://evil.example"}}).status,
      403);
  // Browsers send text/plain across sites without asking first, so the daemon insists on the JSON
  // type.
  EXPECT_EQ(d.post("wallet_create", "{}", {{"Content-Type", "text/plain"}}).status, 415);
  EXPECT_EQ(cv.ok({"wallet", "list"}), ojson::array());  // none of those ran

  // Only the request line: each use adds its own headers and the blank line that ends them.
  std::string tools = "POST /api/tools/wallet_create HTTP/1.1\r\n";
  // The connection comes over loopback, yet the request is refused, because the Host header has to
  // name the local machine too.
  EXPECT_EQ(d.raw("GET /health HTTP/1.1\r\nHost: attacker.example:" + std::to_string(d.port) + "\r\n\r\n"),
            "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(d.raw("GET /health HTTP/1.1\r\n\r\n"), "HTTP/1.1 403 Forbidden");  // no Host at all
  EXPECT_EQ(d.raw("garbage\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  // No body is sent, so the declared length alone must decide. A Host without a port gets past the
  // host check here.
  EXPECT_EQ(d.raw(tools + "Host: 127.0.0.1\r\nContent-Length: 99999999\r\n\r\n"), "HTTP/1.1 413 Payload Too Large");
  // The whole value has to be a number; reading the leading 12 and ignoring the rest would let
  // this through.
  EXPECT_EQ(d.raw(tools + "Host: 127.0.0.1\r\nContent-Length: 12x\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(d.raw(tools + "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"), "HTTP/1.1 501 Not Implemented");
  EXPECT_EQ(d.raw("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // Announces ten bytes and sends two. Closing the sending side ends the wait for the other eight,
  // and the incomplete body must not run the tool.
  EXPECT_EQ(d.raw(tools + "Host: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{}"),
            "HTTP/1.1 408 Request Timeout");  // body cut short
  EXPECT_EQ(cv.ok({"wallet", "list"}), ojson::array());
  // Still serving after all that.
  EXPECT_EQ(d.get("/health").status, 200);
  // The name `localhost` is accepted as well as the numeric address.
  EXPECT_EQ(d.raw("GET /health HTTP/1.1\r\nHost: localhost:" + std::to_string(d.port) + "\r\n\r\n"), "HTTP/1.1 200 OK");

  // Only loopback addresses may be served, and a taken port is an error.
  EXPECT_EQ(cv.run({"serve", "--port", std::to_string(testenv::closed_port()), "--host", "0.0.0.0"}).code, 2);
  auto taken = cv.run({"serve", "--port", std::to_string(d.port), "--host", "127.0.0.1"});
  EXPECT_EQ(taken.code, 1);
  EXPECT_NE(taken.err.find("cannot listen on 127.0.0.1:" + std::to_string(d.port)), std::string::npos);
}

TEST(CorvaneProgram, DaemonAnswersTheServiceSignInRequest) {
  Cv cv;
  Daemon d(cv);
  // The extra `captchaToken` field must not be rejected as an unknown parameter, so the complaint
  // is about the address.
  auto bad = d.post("login", R"({"captchaToken":"t","email":"nope"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(ojson::parse(bad.body)["error"], "Enter a valid email address");
  auto sent = d.post("login", R"({"captchaToken":"t","email":"ada@example.com"})");
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(ojson::parse(sent.body)["email"], "ada@example.com");
  cv.ok({"consent", "accept"});
  // The daemon wrote the pending sign-in to the shared home, so the command line can read its code
  // and finish the sign-in.
  std::string code = cv.ok({"login", "code"})["code"];
  EXPECT_EQ(cv.run({"verify", "--email", "ada@example.com", "--code", code}).code, 0);
  EXPECT_EQ(cv.ok({"user", "retrieve"})["email"], "ada@example.com");
}

TEST(CorvaneProgram, McpServesTheToolsOverStdio) {
  Cv cv;
  // One JSON message per line, nine lines in all. The server answers in order, so the replies
  // below are picked by position: the notification has none, which puts the reply to id 3 at index
  // 2.
  std::string script =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wallet_create","arguments":{"name":"m"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"wallet_rename","arguments":{"wallet":"m"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"wallet_export","arguments":{"wallet":"m"}}})"
      "\n"
      "not json\n"
      R"({"jsonrpc":"2.0","id":"six","method":"resources/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":7,"method":"ping"})"
      "\n";
  // The server stops when its input ends, and that counts as a normal exit.
  auto r = cv.run({"mcp"}, script);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<ojson> replies;
  std::istringstream lines(r.out);
  // Parsing throws on any line that is not JSON, so this also checks that nothing but replies
  // reaches standard output.
  for (std::string line; std::getline(lines, line);) replies.push_back(ojson::parse(line));
  ASSERT_EQ(replies.size(), 8u);  // the notification gets none

  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(replies[0]["result"]["serverInfo"]["name"], "corvane");
  EXPECT_TRUE(replies[0]["result"]["capabilities"].contains("tools"));

  std::vector<std::string> names;
  for (auto& t : replies[1]["result"]["tools"]) {
    names.push_back(t["name"]);
    EXPECT_EQ(t["inputSchema"]["type"], "object");
  }
  // The list may hold more tools than these; just their presence is required.
  for (auto want :
       {"wallet_list", "wallet_create", "token_search", "token_retrieve", "token_list", "token_balance_list",
        "card_retrieve", "card_wallet_list", "card_onboarding_check", "user_retrieve"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  // Commands that show a secret are left out of the list, and calling one anyway is refused below.
  for (auto hidden : {"wallet_export", "login_code"})
    EXPECT_EQ(std::find(names.begin(), names.end(), hidden), names.end()) << hidden;

  EXPECT_EQ(replies[2]["result"]["isError"], false);
  // The tool's answer is JSON text inside a text item, so it has to be parsed a second time.
  EXPECT_EQ(ojson::parse(replies[2]["result"]["content"][0]["text"].get<std::string>())["name"], "m");
  // A tool that ran and failed is a normal result marked `isError`, whose text a client can show.
  // Protocol errors come under `error` instead.
  EXPECT_EQ(replies[3]["result"]["isError"], true);
  EXPECT_EQ(replies[3]["result"]["content"][0]["text"], "`wallet rename` needs --name");
  // Standard JSON-RPC codes: -32602 for invalid parameters, here a tool that is not offered,
  // -32700 for text that does not parse and -32601 for an unknown method.
  EXPECT_EQ(replies[4]["error"]["code"], -32602);
  EXPECT_EQ(replies[5]["error"]["code"], -32700);
  // The id comes back with its own type, a string here and a number elsewhere.
  EXPECT_EQ(replies[6]["id"], "six");
  EXPECT_EQ(replies[6]["error"]["code"], -32601);
  EXPECT_EQ(replies[7]["result"], ojson::object());
  // The wallet made over MCP is in the shared home, and the refused calls added none.
  EXPECT_EQ(cv.ok({"wallet", "list"}).size(), 1u);
}
