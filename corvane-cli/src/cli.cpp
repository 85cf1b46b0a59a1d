/*
 * Turns command-line arguments into a tool call, runs it, and builds the help text.
 * parse_invocation first gathers the command words and looks the tool up, then matches the options
 * against that tool's parameter list; run_tool normalizes the collected parameters and calls the
 * handler. Parsing and help both read the tool table, so a new entry there needs no change here.
 * Failures travel as returned values, and run_tool turns exceptions from a handler into an error
 * result.
 */
#include "cli.h"

#include <map>

#include "base/text.h"

namespace cv {

// Indents by two spaces. Bytes that are not valid UTF-8 become the replacement character; the
// library's default would throw on them.
std::string dump_json(const ojson& v) { return v.dump(2, ' ', false, ojson::error_handler_t::replace); }

ToolResult run_tool(const Tool& tool, const ojson& params) {
  auto p = normalize_params(tool, params);
  if (!p) return std::unexpected(p.error());
  try {
    // The handler gets the normalized copy, not the caller's params.
    return tool.run(*p);
  } catch (const std::exception& e) {
    // A damaged state file can hold values of unexpected types.
    return fail(std::string("internal error in `") + command_words(tool.name) + "`: " + e.what(), 500);
  }
}

std::expected<Invocation, std::string> parse_invocation(const std::vector<std::string>& args) {
  Invocation inv;
  size_t i = 0;
  std::vector<std::string> words;
  // First pass: words up to the first argument with a dash. The index i is kept, so the second
  // pass goes on from there. --json is accepted in both passes and so may stand before, between or
  // after the words.
  for (; i < args.size(); ++i) {
    if (args[i] == "--json") {
      inv.json = true;
      continue;
    }
    if (args[i].starts_with("-")) break;
    words.push_back(args[i]);
  }
  if (words.empty()) return std::unexpected("no command given (see `corvane --help`)");
  std::string name, shown;
  for (auto& w : words) {
    if (!name.empty()) name += '_', shown += ' ';
    shown += w;
    // Dashes and spaces both become underscores, so `login code` and `login-code` find the same
    // tool. The text in shown keeps what was typed, for the messages.
    for (char c : w) name += c == '-' ? '_' : c;
  }
  inv.tool = find_tool(name);
  // Such a command returns at once with a null tool, and its options are not looked at.
  if (!inv.tool && (inv.service_message = service_only(name))) return inv;
  if (!inv.tool) {
    // Handles a command that is only the first part of longer ones: `corvane consent` matches
    // consent_accept and is answered with "needs one of: `accept`".
    std::string choices;
    for (auto& t : all_tools())
      if (t.name.starts_with(name + "_")) {
        std::string rest = command_words(t.name.substr(name.size() + 1));
        // The backticks are part of the search, so `log` is not taken as already listed because
        // `login` is.
        if (choices.find("`" + rest + "`") == std::string::npos)
          choices += (choices.empty() ? "" : ", ") + ("`" + rest + "`");
      }
    if (!choices.empty()) return std::unexpected("`corvane " + shown + "` needs one of: " + choices);
    return std::unexpected("unknown command `" + shown + "` (see `corvane --help`)");
  }
  std::map<std::string, bool> seen;
  for (; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--json") {
      inv.json = true;
      continue;
    }
    if (!a.starts_with("--") || a.size() == 2) return std::unexpected("unexpected argument `" + a + "`");
    std::optional<std::string> inline_value;
    // Splits at the first equals sign only, so --key=a=b gives the value "a=b".
    if (auto eq = a.find('='); eq != std::string::npos) {
      inline_value = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    std::string key = a.substr(2);
    for (auto& c : key)
      if (c == '-') c = '_';
    const Param* p = nullptr;
    for (auto& cand : inv.tool->params)
      if (cand.key == key) p = &cand;
    if (!p) return std::unexpected("unknown option " + a + " for `" + command_words(inv.tool->name) + "`");
    ojson value;
    if (p->type == "boolean") {
      // A flag takes the next argument only if it is exactly true or false. Otherwise it means
      // true and leaves that argument for the next turn of the loop.
      if (inline_value) value = *inline_value;
      else if (i + 1 < args.size() && (args[i + 1] == "true" || args[i + 1] == "false")) value = args[++i];
      else value = true;
    } else if (inline_value) {
      value = text::utf8_lossy(*inline_value);
    } else {
      // The next argument is taken even if it begins with a dash, which lets negative numbers
      // through.
      if (i + 1 >= args.size()) return std::unexpected("option " + a + " needs a value");
      value = text::utf8_lossy(args[++i]);
    }
    // Array options may be repeated and collect their values in order, so they leave the loop
    // before the check for duplicates.
    if (p->type == "array") {
      if (!inv.params.contains(key)) inv.params[key] = ojson::array();
      inv.params[key].push_back(value);
      continue;
    }
    if (seen[key]) return std::unexpected("option " + a + " is given twice");
    seen[key] = true;
    inv.params[key] = value;
  }
  return inv;
}

// Lists each tool with its options, optional ones in brackets. Values show as N for numbers and X
// for other types; booleans show the bare flag.
std::string usage() {
  std::string out = "corvane " + std::string(kVersion) +
                    ": the Corvane CLI for ZudoZudevu, working offline.\n\n"
                    "Usage:\n"
                    "  corvane [--json] COMMAND WORDS [--option VALUE]...\n"
                    "  corvane --version\n"
                    "  corvane serve [--port 8787] [--host 127.0.0.1]   the local daemon\n"
                    "  corvane mcp                                       tool server over stdio\n\n"
                    "With --json every command prints one JSON value. Commands:\n";
  for (auto& t : all_tools()) {
    std::string line = "  " + command_words(t.name);
    for (auto& p : t.params) {
      std::string flag = "--" + p.key;
      for (auto& c : flag)
        if (c == '_') c = '-';
      std::string arg = p.type == "boolean" ? flag : flag + " " + (p.type == "number" ? "N" : "X");
      line += p.required ? " " + arg : " [" + arg + "]";
    }
    out += line + "\n      " + t.summary + "\n";
  }
  out +=
      "\nState lives in ~/.config/corvane. Offline sign-in:\n"
      "  corvane consent accept\n"
      "  corvane login --email you@example.com     (prints a one-time code)\n"
      "  corvane verify --email you@example.com --code 123456\n";
  return out;
}

}  // namespace cv
