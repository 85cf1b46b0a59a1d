// corvane: the Corvane CLI. See corvane-cli/README.md for the commands.
#include <csignal>
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  // A reader that goes away early, such as a closed pipe behind `corvane mcp`, would otherwise end
  // the process with SIGPIPE; with the signal ignored the write just fails.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << cv::usage();
    return 0;
  }
  if (args[0] == "--version" || args[0] == "-V") {
    std::cout << cv::kVersion << "\n";
    return 0;
  }
  if (args[0] == "serve") {
    std::string host = "127.0.0.1";
    int port = 8787;
    for (size_t i = 1; i < args.size(); ++i) {
      // As the last word, --port has no value, fails the second test and ends at the usage line;
      // --host below behaves the same.
      if (args[i] == "--port" && i + 1 < args.size()) {
        try {
          size_t used = 0;
          port = std::stoi(args[++i], &used);
          // stoi stops at the first character that is no digit, so for `80x` used is 2 against a
          // length of 3. The throw sends that case and a port out of range to the handler that
          // also catches stoi's own exceptions.
          if (used != args[i].size() || port < 1 || port > 65535) throw std::out_of_range("port");
        } catch (const std::exception&) {
          std::cerr << "--port needs a number from 1 to 65535\n";
          return 2;
        }
      } else if (args[i] == "--host" && i + 1 < args.size()) {
        host = args[++i];
      } else {
        std::cerr << "usage: corvane serve [--port 8787] [--host 127.0.0.1]\n";
        return 2;
      }
    }
    return cv::serve(host, port);
  }
  if (args[0] == "mcp") {
    if (args.size() > 1) {
      std::cerr << "usage: corvane mcp\n";
      return 2;
    }
    return cv::mcp(std::cin, std::cout);
  }
  auto inv = cv::parse_invocation(args);
  if (!inv) {
    std::cerr << "corvane: " << inv.error() << "\n";
    return 2;
  }
  if (inv->service_message) {
    std::cerr << *inv->service_message << "\n";
    return 1;
  }
  auto r = cv::run_tool(*inv->tool, inv->params);
  if (!r) {
    std::cerr << r.error().message << "\n";
    return 1;
  }
  // A tool without a text renderer prints JSON even when inv->json is false.
  if (inv->json || !inv->tool->text) std::cout << cv::dump_json(*r) << "\n";
  else std::cout << inv->tool->text(*r);
  return 0;
}
