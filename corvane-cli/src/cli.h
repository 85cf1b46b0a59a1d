// Command-line front: words and flags to a tool call, and the two long-running
// modes (the daemon and the MCP server).
#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tools.h"

namespace cv {

struct Invocation {
  bool json = false;
  const Tool* tool = nullptr;  // null when service_message is set
  std::optional<std::string> service_message;
  ojson params = ojson::object();
};

// Parses the words and flags of a tool call; the error is a usage message.
std::expected<Invocation, std::string> parse_invocation(const std::vector<std::string>& args);

// Runs a tool with checked parameters.
ToolResult run_tool(const Tool& tool, const ojson& params);

std::string usage();
std::string dump_json(const ojson& v);

// The daemon: serves /health and /api/tools/{tool} on a loopback address until
// killed. Returns the exit code.
int serve(const std::string& host, int port);

// The MCP server over standard input and output. Returns the exit code.
int mcp(std::istream& in, std::ostream& out);

}  // namespace cv
