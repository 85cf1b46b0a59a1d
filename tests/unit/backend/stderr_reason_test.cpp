/*
 * Checks that backend::stderr_reason boils a program's error output down to a short message: the
 * last lines that say something, without stack frames, routine log lines, colour codes or
 * surrounding blanks. One table pairs raw output with the message expected from it.
 */
#include "backend/stderr_reason.h"

#include <gtest/gtest.h>

TEST(StderrReason, LastLinesWithWordsCutToAMessage) {
  // Cut to size, this becomes 299 letters plus the ellipsis, 300 characters. A 299-letter piece
  // fits by itself, but with "short" and a newline before it the message would be 305, so the
  // earlier line is dropped whole.
  const std::string long_line(400, 'x');
  struct Case {
    const char* name;
    std::string err;
    std::string want;
  } cases[] = {
      {"nothing", "", ""},
      {"blank", " \n\t\n", ""},
      {"one line, trimmed", "  Error: connect ENETUNREACH 10.0.0.1:443 \n", "Error: connect ENETUNREACH 10.0.0.1:443"},
      {"the last three", "one\ntwo\n\nthree\nfour\n", "two\nthree\nfour"},
      {"stack frames left out",
       "Error: connect ENETUNREACH 10.0.0.1:443\n    at TCPConnectWrap.afterConnect (node:net:1555:16)\n"
       "    at process.processTicksAndRejections (node:internal/process/task_queues:82:21)\n",
       "Error: connect ENETUNREACH 10.0.0.1:443"},
      {"a line that merely starts with at", "at last\n", "at last"},
      {"routine log lines left out",
       "2026-01-01T10:00:00.000000Z  INFO codex_app_server: listening on stdio\n"
       "2026-01-01T10:00:01.000000Z ERROR codex_core: thread store damaged\n"
       "2026-01-01T10:00:02.000000Z DEBUG codex_core: closing\n",
       "2026-01-01T10:00:01.000000Z ERROR codex_core: thread store damaged"},
      {"colours and invalid UTF-8", "\x1b[31mfailed\x1b[0m \xff\n", "failed \xEF\xBF\xBD"},
      {"earlier lines give way to a long last one", "short\n" + long_line.substr(0, 299) + "\n",
       long_line.substr(0, 299)},
      {"one line too long is cut", long_line, std::string(299, 'x') + "…"},
      {"carriage returns", "first\r\nsecond\r\n", "first\nsecond"},
  };
  for (const auto& c : cases) EXPECT_EQ(backend::stderr_reason(c.err), c.want) << c.name;
}
