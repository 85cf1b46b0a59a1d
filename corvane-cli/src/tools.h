// The tools: every command of the CLI that answers with one JSON value. The same
// tool answers the command line (`corvane --json wallet list`), the daemon
// (POST /api/tools/wallet_list) and the MCP server (tools/call "wallet_list").
// A tool's name is its command words joined by "_"; its parameters are the
// command's flags with "-" turned into "_" ("--wallet-name" is "wallet_name").
#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace cv {

inline constexpr const char* kVersion = "1.94.0";

struct ToolError {
  int status = 400;     // the daemon's HTTP status for it (never 404: that means "no daemon")
  std::string message;  // what stderr, the daemon's `error` and MCP show
};

using ToolResult = std::expected<ojson, ToolError>;

inline std::unexpected<ToolError> fail(std::string message, int status = 400) {
  return std::unexpected(ToolError{status, std::move(message)});
}

struct Param {
  std::string key;
  std::string type;  // "string", "number", "boolean" or "array" (of texts)
  std::string description;
  bool required = false;
};

struct Tool {
  std::string name;
  std::string summary;
  std::vector<Param> params;
  // Tools that show a secret answer only on the terminal: never through the
  // daemon's HTTP port, never to an agent through MCP.
  bool terminal_only = false;
  std::function<ToolResult(const ojson& params)> run;
  // Human form for runs without --json; empty means pretty JSON.
  std::function<std::string(const ojson& result)> text;
};

const std::vector<Tool>& all_tools();
const Tool* find_tool(const std::string& name);

// Checks parameters against the tool's list and gives them typed: numbers given
// as text become numbers, texts given as numbers become texts, unknown or
// missing parameters are errors. Null or a missing object counts as {}.
std::expected<ojson, ToolError> normalize_params(const Tool& tool, const ojson& params);

// The JSON Schema of a tool's parameters (for MCP's tools/list).
ojson input_schema(const Tool& tool);

// "wallet_keychain_backup" -> "wallet keychain backup", for messages.
std::string command_words(const std::string& tool_name);

// For a command that only the Corvane service can answer (swaps, transfers,
// signing, activity, card links...), the message saying so; nullopt for any
// other name.
std::optional<std::string> service_only(const std::string& tool_name);

// Groups of tools, each adding itself to the list.
void add_account_tools(std::vector<Tool>& out);
void add_wallet_tools(std::vector<Tool>& out);
void add_market_tools(std::vector<Tool>& out);

// Small helpers for the tools.
std::string param_str(const ojson& params, const std::string& key, const std::string& fallback = "");
bool has_param(const ojson& params, const std::string& key);

}  // namespace cv
