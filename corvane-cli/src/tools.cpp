/*
 * Gathers the tools of the three groups into one list and does the work around a call. find_tool
 * picks the entry by name, normalize_params turns raw parameters into the typed object its run
 * function expects, and param_str and has_param read that object inside a tool. input_schema
 * describes the same parameter list to clients, so both follow the tool's Param entries. Names and
 * keys are kept with underscores and turned into command words or flags for messages.
 */
#include "tools.h"

#include <charconv>
#include <cmath>

namespace cv {

// The list is built on the first call and is constant afterwards, so the pointers find_tool
// returns stay valid until the program exits.
const std::vector<Tool>& all_tools() {
  static const std::vector<Tool> tools = [] {
    std::vector<Tool> t;
    add_account_tools(t);
    add_wallet_tools(t);
    add_market_tools(t);
    return t;
  }();
  return tools;
}

const Tool* find_tool(const std::string& name) {
  for (auto& t : all_tools())
    if (t.name == name) return &t;
  return nullptr;
}

std::optional<std::string> service_only(const std::string& name) {
  // Whole groups of the maker's CLI that move funds, sign or read on-chain
  // history: offline there is nothing to answer them with.
  static const char* groups[] = {
      "token_swap",  "token_bridge",     "token_transfer",     "token_check", "token_holder",    "token_ohlcv",
      "token_price", "transaction",      "message_sign",       "x402",        "virtual_account", "prediction_market",
      "commerce",    "card_wallet_link", "card_wallet_unlink", "zelo_card",   "wallet_hardware", "wallet_activity",
      "wallet_pnl",  "upgrade",          "skill_install"};
  for (auto g : groups) {
    std::string group = g;
    // The added underscore makes the match end at a word: "token_swap_quote" belongs to
    // "token_swap", but "token_swapper" does not.
    if (name == group || name.starts_with(group + "_"))
      return "`corvane " + command_words(name) + "` needs the Corvane service, which this offline CLI cannot reach";
  }
  return std::nullopt;
}

std::string command_words(const std::string& tool_name) {
  std::string s = tool_name;
  for (auto& c : s)
    if (c == '_') c = ' ';
  return s;
}

static std::string flag_of(const std::string& key) {
  std::string s = "--" + key;
  for (auto& c : s)
    if (c == '_') c = '-';
  return s;
}

// Takes the whole text or nothing: "12abc" fails because parsing stops before the end, and "inf"
// parses but is refused as not finite.
static std::optional<double> parse_number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

static std::expected<ojson, std::string> coerce(const Param& p, const ojson& v) {
  if (p.type == "string") {
    if (v.is_string()) return v;
    if (v.is_number()) return ojson(v.dump());
    return std::unexpected("must be a text");
  }
  if (p.type == "number") {
    if (v.is_number()) return v;
    if (v.is_string()) {
      if (auto d = parse_number(v.get<std::string>())) {
        // Whole values become integers, so "3.0" gives 3 while "2.5" stays a double. The bound
        // lies below 2^53, where doubles still hold whole numbers exactly.
        if (*d == std::floor(*d) && std::fabs(*d) < 9e15) return ojson(int64_t(*d));
        return ojson(*d);
      }
    }
    return std::unexpected("must be a number");
  }
  if (p.type == "boolean") {
    if (v.is_boolean()) return v;
    if (v == "true") return ojson(true);
    if (v == "false") return ojson(false);
    return std::unexpected("must be true or false");
  }
  // A single text or number counts as a list of one: "a" gives ["a"] and 5 gives ["5"].
  if (p.type == "array") {
    ojson out = ojson::array();
    auto add = [&](const ojson& e) -> bool {
      if (e.is_string()) out.push_back(e);
      else if (e.is_number()) out.push_back(e.dump());
      else return false;
      return true;
    };
    if (v.is_array()) {
      for (auto& e : v)
        if (!add(e)) return std::unexpected("must be a list of texts");
    } else if (!add(v)) {
      return std::unexpected("must be a list of texts");
    }
    return out;
  }
  return v;
}

std::expected<ojson, ToolError> normalize_params(const Tool& tool, const ojson& params) {
  ojson in = params.is_null() ? ojson::object() : params;
  if (!in.is_object()) return fail("parameters of `" + command_words(tool.name) + "` must be a JSON object");
  ojson out = ojson::object();
  for (auto& [key, value] : in.items()) {
    const Param* p = nullptr;
    for (auto& cand : tool.params)
      if (cand.key == key) p = &cand;
    // The key is checked before its value, so an unknown option is an error even when it is null.
    if (!p) return fail("unknown option " + flag_of(key) + " for `" + command_words(tool.name) + "`");
    // Null means not given: the key is left out, and a required one then fails the check below.
    if (value.is_null()) continue;
    auto v = coerce(*p, value);
    if (!v) return fail("option " + flag_of(key) + " of `" + command_words(tool.name) + "` " + v.error());
    out[key] = *v;
  }
  // Runs on the converted values. An empty text does not satisfy a required option, though an
  // optional one may be empty.
  for (auto& p : tool.params)
    if (p.required && (!out.contains(p.key) || (out[p.key].is_string() && out[p.key].get<std::string>().empty())))
      return fail("`" + command_words(tool.name) + "` needs " + flag_of(p.key));
  return out;
}

ojson input_schema(const Tool& tool) {
  ojson props = ojson::object();
  ojson required = ojson::array();
  for (auto& p : tool.params) {
    ojson s = ojson::object();
    if (p.type == "array") {
      s["type"] = "array";
      s["items"] = ojson{{"type", "string"}};
    } else {
      s["type"] = p.type;
    }
    s["description"] = p.description;
    props[p.key] = s;
    if (p.required) required.push_back(p.key);
  }
  ojson schema = {{"type", "object"}, {"properties", props}};
  if (!required.empty()) schema["required"] = required;
  // Tells clients the same rule normalize_params enforces, that keys outside the list are refused.
  schema["additionalProperties"] = false;
  return schema;
}

// The fallback covers a missing key and a value that is not text; an empty text is returned as it
// is.
std::string param_str(const ojson& params, const std::string& key, const std::string& fallback) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

bool has_param(const ojson& params, const std::string& key) {
  auto it = params.find(key);
  return it != params.end() && !it->is_null();
}

}  // namespace cv
