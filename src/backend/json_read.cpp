/*
 * Parses one line of text into a simdjson object that lives in the reused parser, and copies
 * values out as nlohmann JSON that can outlive it.
 */
#include "backend/json_read.h"

#include <cstring>

#include "base/text.h"

namespace backend::jr {

namespace {
// A parser grows to the largest line it has seen; one line of many megabytes
// should not keep that memory for the rest of the turn.
constexpr size_t kKeepCapacity = 4u << 20;
}  // namespace

std::optional<Object> LineParser::object(std::string_view line) {
  if (parser_.capacity() > kKeepCapacity) parser_ = simdjson::dom::parser{};
  // Swapping with an empty vector frees the memory, which clear or resize would keep.
  if (buf_.capacity() > kKeepCapacity) std::vector<char>().swap(buf_);
  line = text::trim(line);
  if (line.empty()) return std::nullopt;
  buf_.resize(line.size() + simdjson::SIMDJSON_PADDING);
  std::memcpy(buf_.data(), line.data(), line.size());
  Element doc;
  // Without reallocation simdjson reads buf_ directly and may run past the text, so the padding
  // reserved above is required.
  if (parser_.parse(buf_.data(), line.size(), /*realloc_if_needed=*/false).get(doc)) return std::nullopt;
  return as_object(doc);
}

ojson to_ojson(Element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT: {
      ojson o = ojson::object();
      // A repeated key keeps its first place but takes the last value: {"a":1,"b":2,"a":3} becomes
      // {"a":3,"b":2}.
      for (auto field : Object(e)) o[std::string(field.key)] = to_ojson(field.value);
      return o;
    }
    case element_type::ARRAY: {
      ojson a = ojson::array();
      for (Element v : simdjson::dom::array(e)) a.push_back(to_ojson(v));
      return a;
    }
    case element_type::STRING:
      return ojson(std::string(std::string_view(e)));
    case element_type::INT64:
      return ojson(int64_t(e));
    case element_type::UINT64:
      return ojson(uint64_t(e));
    case element_type::DOUBLE:
      return ojson(double(e));
    case element_type::BOOL:
      return ojson(bool(e));
    case element_type::NULL_VALUE:
      return ojson(nullptr);
  }
  return ojson(nullptr);
}

}  // namespace backend::jr
