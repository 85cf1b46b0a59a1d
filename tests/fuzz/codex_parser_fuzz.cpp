// libFuzzer target: any bytes, split into lines, through one CodexParser, and
// every event written out as JSON. A parser must never crash or throw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/codex_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  backend::CodexParser parser;
  while (true) {
    size_t nl = in.find('\n');
    for (const auto& e : parser.push(in.substr(0, nl)))
      (void)backend::to_json(e).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }
  return 0;
}
