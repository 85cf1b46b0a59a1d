// The tool server for agents (Model Context Protocol over stdio): one JSON-RPC
// message per line in, one per line out. It offers the same tools as the
// command line and the daemon, except those that show a secret.
#include <iostream>

#include "cli.h"

namespace cv {
namespace {

constexpr size_t kMaxLine = 4 * 1024 * 1024;
// The first entry is also the answer to a client that asks for a version not in this table, so the
// preferred version has to stay in front.
const char* kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

ojson rpc_error(const ojson& id, int code, const std::string& message) {
  return ojson{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

ojson rpc_result(const ojson& id, ojson result) {
  return ojson{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Tools marked terminal_only are left out here and refused in tools/call; both places must keep
// the test, since a client can call a name it was never shown.
ojson tools_list() {
  ojson tools = ojson::array();
  for (auto& t : all_tools()) {
    if (t.terminal_only) continue;
    tools.push_back(ojson{{"name", t.name}, {"description", t.summary}, {"inputSchema", input_schema(t)}});
  }
  return ojson{{"tools", tools}};
}

// One message; nullopt for notifications and answers, which get no reply.
std::optional<ojson> handle(const ojson& msg) {
  // The tests run left to right and stop at the first that holds, so the fields are looked up only
  // once msg is known to be an object.
  if (!msg.is_object() || msg.value("jsonrpc", "") != "2.0" || !msg.contains("method") || !msg["method"].is_string()) {
    if (msg.is_object() && !msg.contains("method") && msg.contains("id")) return std::nullopt;  // a reply to us
    // The caller's id is echoed when there is one, so that it can match the error to its request;
    // otherwise the id is null, as JSON-RPC asks.
    return rpc_error(msg.is_object() && msg.contains("id") ? msg["id"] : ojson(nullptr), -32600, "invalid request");
  }
  // This comes before any method is looked at, so a tools/call sent without an id is dropped and
  // its tool does not run.
  if (!msg.contains("id")) return std::nullopt;  // notifications/initialized and the like
  const ojson& id = msg["id"];
  std::string method = msg["method"];
  ojson params = msg.contains("params") ? msg["params"] : ojson::object();
  if (method == "initialize") {
    std::string asked = params.is_object() ? params.value("protocolVersion", "") : "";
    // A version from the table is returned as asked; an unknown or missing one leaves the first
    // entry, and the client decides whether it can go on with that.
    std::string version = kProtocolVersions[0];
    for (auto v : kProtocolVersions)
      if (asked == v) version = v;
    return rpc_result(id, ojson{{"protocolVersion", version},
                                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                {"serverInfo", {{"name", "corvane"}, {"version", kVersion}}},
                                {"instructions",
                                 "Corvane wallets, account and market data on this device. Market data comes only "
                                 "from a local file and may be empty; never guess prices."}});
  }
  if (method == "ping") return rpc_result(id, ojson::object());
  if (method == "tools/list") return rpc_result(id, tools_list());
  if (method == "tools/call") {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string())
      return rpc_error(id, -32602, "tools/call needs a tool name");
    const Tool* tool = find_tool(params["name"]);
    // A tool that needs the service is answered as a result with isError set, as are failures of
    // run_tool below, so that the model gets to read the reason. Protocol errors are kept for
    // calls that name no usable tool.
    if (!tool)
      if (auto m = service_only(params["name"].get<std::string>()))
        return rpc_result(id, ojson{{"content", {{{"type", "text"}, {"text", *m}}}}, {"isError", true}});
    // A terminal_only tool gets the same answer as a name that does not exist.
    if (!tool || tool->terminal_only)
      return rpc_error(id, -32602, "unknown tool: " + params["name"].get<std::string>());
    auto r = run_tool(*tool, params.contains("arguments") ? params["arguments"] : ojson::object());
    if (!r)
      return rpc_result(id, ojson{{"content", {{{"type", "text"}, {"text", r.error().message}}}}, {"isError", true}});
    return rpc_result(id, ojson{{"content", {{{"type", "text"}, {"text", dump_json(*r)}}}}, {"isError", false}});
  }
  return rpc_error(id, -32601, "method not found: " + method);
}

}  // namespace

int mcp(std::istream& in, std::ostream& out) {
  std::string line;
  auto send = [&](const ojson& v) {
    // Indent -1 keeps the message on one line, as the framing needs, and line breaks inside
    // strings are escaped. With `replace`, invalid UTF-8 in a value is substituted where dump
    // would otherwise throw. The flush matters because the client waits for this line before it
    // goes on.
    out << v.dump(-1, ' ', false, ojson::error_handler_t::replace) << "\n";
    out.flush();
  };
  // Messages are handled one at a time and in order; the end of the input ends the server with
  // code 0.
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (line.size() > kMaxLine) {
      send(rpc_error(nullptr, -32700, "message too large"));
      continue;
    }
    ojson msg;
    try {
      msg = ojson::parse(line);
    } catch (const std::exception& e) {
      send(rpc_error(nullptr, -32700, std::string("parse error: ") + e.what()));
      continue;
    }
    if (msg.is_array()) {  // a batch, as older protocol versions allow
      // The answers of a batch go out as one array on one line. A batch of notifications alone
      // produces none, and then nothing is sent, not even an empty array.
      ojson replies = ojson::array();
      for (auto& m : msg)
        if (auto r = handle(m)) replies.push_back(*r);
      if (msg.empty()) send(rpc_error(nullptr, -32600, "empty batch"));
      else if (!replies.empty()) send(replies);
      continue;
    }
    if (auto r = handle(msg)) send(*r);
  }
  return 0;
}

}  // namespace cv
