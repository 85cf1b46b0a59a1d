// The account: consent, sign-in with a one-time code, the signed-in user,
// sign-out and the application's activation records. Offline there is no mail:
// the code that the sign-in request creates waits in ~/.config/corvane/login.json
// and the terminal shows it (`corvane login`, `corvane login code`).
#include <chrono>
#include <cstring>
#include <regex>

#include "base/ids.h"
#include "base/timeutil.h"
#include "store.h"
#include "tools.h"

namespace cv {
namespace {

// Equal to 600000 ms. login_text spells the same span out as "10 minutes" in its message, so the
// two must change together.
constexpr int64_t kCodeLifetimeMs = 10 * 60 * 1000;
// verify adds one before it compares with this limit: with 4 wrong codes on record, the next one
// makes 5 and drops the pending sign-in.
constexpr int kMaxCodeAttempts = 5;

// The handlers below open the store through this, so an open failure reaches the caller as a
// ToolError. Failed reads and writes go through io instead, which sets status 500.
std::expected<Store, ToolError> store() {
  auto s = Store::open();
  if (!s) return fail(s.error());
  return *s;
}

std::unexpected<ToolError> io(const std::string& e) { return fail(e, 500); }

// Changes ASCII letters only. Other bytes stay as they are, so UTF-8 text survives and the result
// does not depend on the locale.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// For blank text both searches give npos. The test on b then returns early, because substr(npos)
// would throw.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

bool valid_email(const std::string& e) {
  static const std::regex re(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
  return std::regex_match(e, re);
}

std::string rfc3339_ms(int64_t ms) {
  return timeutil::rfc3339(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

// Six decimal digits, uniform: values above the last whole million are drawn again.
std::string new_code() {
  for (;;) {
    auto b = ids::random_bytes(4);
    uint32_t v;
    std::memcpy(&v, b.data(), 4);
    // 4294000000 is 4294 * 1000000, so below it each code has exactly 4294 values of v. Without
    // the redraw, the 967296 values above would make the codes 000000 to 967295 slightly more
    // likely.
    if (v >= 4294000000u) continue;
    char buf[8];
    // Leading zeros are part of the code: v = 1000042 gives "000042". Codes therefore stay strings
    // everywhere, since a number would lose the zeros.
    std::snprintf(buf, sizeof buf, "%06u", v % 1000000u);
    return buf;
  }
}

ToolResult user_retrieve(const ojson&) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  auto session = s->read("session.json");
  if (!session) return io(session.error());
  // On this mutable copy a missing "user" key reads as null instead of throwing, so an incomplete
  // session counts as not signed in.
  if (!session->is_object() || !(*session)["user"].is_object())
    return fail("not signed in (sign in with `corvane login --email ADDRESS`)", 401);
  // Only the user part leaves this function; the session token stays in the file.
  return (*session)["user"];
}

ToolResult consent_accept(const ojson&) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  ojson record = {{"accepted", true}, {"acceptedAt", timeutil::now_rfc3339()}};
  StoreLock lock(*s);
  if (auto w = s->write("consent.json", record); !w) return io(w.error());
  return record;
}

// Writes the one pending sign-in. A second request replaces the first, so the earlier code stops
// working and the count of wrong attempts starts again at 0.
ToolResult login(const ojson& p) {
  std::string email = trimmed(param_str(p, "email"));
  if (!valid_email(email)) return fail("Enter a valid email address");
  auto s = store();
  if (!s) return std::unexpected(s.error());
  int64_t expires = timeutil::now_ms() + kCodeLifetimeMs;
  ojson pending = {{"email", email}, {"code", new_code()}, {"expiresAt", expires}, {"attempts", 0}};
  {
    StoreLock lock(*s);
    if (auto w = s->write("login.json", pending); !w) return io(w.error());
  }
  // The code itself is not part of the answer: the daemon answers the sign-in
  // request of the page with this, and the code is read on the terminal.
  return ojson{{"sent", true}, {"email", email}, {"expiresAt", rfc3339_ms(expires)}};
}

// Terminal text for login. The result r leaves the code out, so it is read back from login.json,
// which login has just written.
std::string login_text(const ojson& r) {
  std::string email = r.value("email", "");
  auto s = Store::open();
  std::string code;
  if (s)
    if (auto pending = s->read("login.json"); pending && pending->is_object()) code = pending->value("code", "");
  return "Sign-in code for " + email + ": " + code + " (valid for 10 minutes).\n" +
         "Finish with: corvane verify --email " + email + " --code " + code + "\n";
}

// Shows the waiting code without using it up: nothing is written, and the attempt count stays as
// it was.
ToolResult login_code(const ojson&) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  auto pending = s->read("login.json");
  if (!pending) return io(pending.error());
  // The object test must come first, because indexing a value of another type with a key throws.
  if (!pending->is_object() || (*pending)["expiresAt"].get<int64_t>() < timeutil::now_ms())
    return fail("no sign-in code is waiting (request one with `corvane login --email ADDRESS`)");
  return ojson{{"email", (*pending)["email"]},
               {"code", (*pending)["code"]},
               {"expiresAt", rfc3339_ms((*pending)["expiresAt"].get<int64_t>())}};
}

// Checks run in a fixed order: consent, address, expiry, code. Only a wrong code counts as an
// attempt; a wrong address leaves the record untouched.
ToolResult verify(const ojson& p) {
  std::string email = trimmed(param_str(p, "email"));
  std::string code = trimmed(param_str(p, "code"));
  auto s = store();
  if (!s) return std::unexpected(s.error());
  if (!s->exists("consent.json")) return fail("consent not accepted (run `corvane consent accept` first)", 403);
  // Held from the read to the last write, so the attempt count is read and raised under one lock.
  StoreLock lock(*s);
  auto pending = s->read("login.json");
  if (!pending) return io(pending.error());
  if (!pending->is_object() || lower((*pending)["email"].get<std::string>()) != lower(email))
    return fail("no sign-in code was requested for " + email);
  // Tested before the code, so even the right code is refused once its time is over.
  if ((*pending)["expiresAt"].get<int64_t>() < timeutil::now_ms()) {
    (void)s->remove("login.json");
    return fail("the sign-in code has expired; request a new one");
  }
  if (!ids::equal_ct((*pending)["code"].get<std::string>(), code)) {
    int attempts = (*pending)["attempts"].get<int>() + 1;
    if (attempts >= kMaxCodeAttempts) {
      (void)s->remove("login.json");
      return fail("too many wrong codes; request a new one");
    }
    (*pending)["attempts"] = attempts;
    // The count is saved before the refusal is returned, because each command may be a new process
    // and memory would not carry it over.
    if (auto w = s->write("login.json", *pending); !w) return io(w.error());
    return fail("that code is not valid");
  }
  // The spelling given at login is kept, not the one typed here.
  std::string who = (*pending)["email"].get<std::string>();
  // The id hashes the lower-case address, so the same address in any ASCII case gives the same id.
  // It is "usr_" plus 24 hex digits (96 bits of the digest).
  ojson user = {{"id", "usr_" + ids::sha256_hex(lower(who)).substr(0, 24)},
                {"email", who},
                {"signedInAt", timeutil::now_rfc3339()}};
  ojson session = {{"user", user}, {"token", ids::hex(ids::random_bytes(32))}};
  // The session is written before the pending code is removed. If the write fails, the code is
  // still there and verify can be repeated.
  if (auto w = s->write("session.json", session); !w) return io(w.error());
  (void)s->remove("login.json");
  return ojson{{"signedIn", true}, {"user", user}};
}

// Removes the session only. The recorded consent stays, so the next sign-in need not accept the
// terms again.
ToolResult logout(const ojson&) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  StoreLock lock(*s);
  if (auto r = s->remove("session.json"); !r) return io(r.error());
  return ojson{{"signedOut", true}};
}

ToolResult activation_create(const ojson& p) {
  auto s = store();
  if (!s) return std::unexpected(s.error());
  ojson record = {{"installId", param_str(p, "installId")},
                  {"tosVersion", param_str(p, "tosVersion")},
                  {"appVersion", param_str(p, "appVersion")},
                  {"os", param_str(p, "os")},
                  {"arch", param_str(p, "arch")},
                  {"createdAt", timeutil::now_rfc3339()}};
  StoreLock lock(*s);
  auto list = s->read("activations.json");
  if (!list) return io(list.error());
  // Anything but an array, such as null, starts a fresh list.
  ojson items = list->is_array() ? *list : ojson::array();
  // New records go to the end, so the trim below drops from the front: the 51st record pushes out
  // the oldest.
  items.push_back(record);
  // Kept only as a local trace; offline nothing is sent anywhere.
  while (items.size() > 50) items.erase(items.begin());
  if (auto w = s->write("activations.json", items); !w) return io(w.error());
  return ojson{{"recorded", true}, {"installId", record["installId"]}};
}

}  // namespace

// Each entry ties a name to its parameters, its handler and a function that turns the handler's
// JSON into terminal text. parse_invocation joins command words with underscores, so "login_code"
// is what `corvane login code` finds; renaming an entry renames the command.
void add_account_tools(std::vector<Tool>& out) {
  out.push_back({"user_retrieve",
                 "The signed-in Corvane user; fails when nobody is signed in.",
                 {},
                 false,
                 user_retrieve,
                 nullptr});
  out.push_back({"consent_accept",
                 "Accept the Corvane CLI's terms (needed before signing in).",
                 {},
                 false,
                 consent_accept,
                 [](const ojson&) { return std::string("Consent recorded.\n"); }});
  out.push_back({"login",
                 "Request a one-time sign-in code for an e-mail address.",
                 {{"email", "string", "the account's e-mail address", true},
                  {"captchaToken", "string", "token of the sign-in page's captcha (not checked offline)", false}},
                 false,
                 login,
                 login_text});
  out.push_back({"login_code", "Show the sign-in code that is waiting.", {}, true, login_code, [](const ojson& r) {
                   return "Sign-in code for " + r.value("email", "") + ": " + r.value("code", "") + "\n";
                 }});
  out.push_back(
      {"verify",
       "Finish signing in with the e-mailed code.",
       {{"email", "string", "the address the code was sent to", true}, {"code", "string", "the six-digit code", true}},
       false,
       verify,
       [](const ojson& r) { return "Signed in as " + r["user"].value("email", "") + "\n"; }});
  out.push_back({"logout", "Sign out of the Corvane account.", {}, false, logout, [](const ojson&) {
                   return std::string("Signed out.\n");
                 }});
  out.push_back({"app_activation_create",
                 "Record an activation of the desktop application.",
                 {{"installId", "string", "the application's install id", true},
                  {"tosVersion", "string", "version of the accepted terms", true},
                  {"appVersion", "string", "the application's version", true},
                  {"os", "string", "operating system", true},
                  {"arch", "string", "processor architecture", true}},
                 false,
                 activation_create,
                 [](const ojson&) { return std::string(); }});
}

}  // namespace cv
