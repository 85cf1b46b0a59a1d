#include "corvane/corvane_api.h"

#include <algorithm>

#include "base/ids.h"
#include "base/json_util.h"
#include "base/process.h"
#include "base/record.h"
#include "base/text.h"
#include "corvane/artifacts.h"
#include "corvane/corvane.h"
#include "corvane/corvane_serve.h"

namespace corvane_api {

namespace {

// A tool name is a URL path segment and CLI words: ASCII letters, digits, '_' and '-'.
bool is_tool_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
// A parameter key becomes "--key": it must not read as another option, carry its
// own value ("="), or split into several words.
bool is_flag_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7f && c != '=';
}
bool is_safe_name(std::string_view s, bool (*ok)(char)) {
  return !s.empty() && s.front() != '-' && std::all_of(s.begin(), s.end(), ok);
}

core::Result answer(const Outcome& o, bool cached) {
  if (!o) return std::unexpected(o.error());
  ojson r = ojson::object();
  r["data"] = *o;
  r["cached"] = cached;
  return r;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A state-changing tool goes to the daemon only when a compatible one is known to
// answer, and falls back to the CLI only when the request provably never reached
// a daemon: a lost answer must not turn one transfer into two.
Outcome invoke_state_changing(const core::Context& ctx, const std::string& tool, const json& params) {
  if (!corvane_serve::serve_marked_up()) corvane_serve::ensure_cv_serve(ctx);
  std::string serve_error;
  if (corvane_serve::serve_marked_up()) {
    auto r = corvane_serve::call_serve(ctx, tool, params);
    if (r) return *r;
    if (!r.error().not_sent) return std::unexpected(r.error().text);
    serve_error = r.error().text;
  } else {
    serve_error = "cv serve unreachable: no compatible daemon is running";
  }
  auto c = spawn_subprocess(ctx, tool, params);
  if (c) return c;
  return std::unexpected(c.error() + " (cv serve also failed: " + serve_error + ")");
}

// Wakes followers with "cancelled" if the leader leaves without an outcome.
struct LeaderGuard {
  CorvaneApiState& st;
  const std::string& key;
  std::shared_ptr<Flight> flight;
  bool done = false;
  void finish(const Outcome& o) {
    {
      std::lock_guard lk(st.in_flight_m);
      // The entry may already be gone (the account changed) or belong to a newer leader.
      if (auto it = st.in_flight.find(key); it != st.in_flight.end() && it->second == flight) st.in_flight.erase(it);
    }
    flight->finish(o);
    done = true;
  }
  ~LeaderGuard() {
    if (done) return;
    {
      std::lock_guard lk(st.in_flight_m);
      if (auto it = st.in_flight.find(key); it != st.in_flight.end() && it->second == flight) st.in_flight.erase(it);
    }
    flight->finish(std::nullopt);
  }
};

}  // namespace

bool is_no_cache_tool(std::string_view tool) {
  return std::find(NO_CACHE_TOOLS.begin(), NO_CACHE_TOOLS.end(), tool) != NO_CACHE_TOOLS.end();
}

std::expected<void, std::string> check_call(const std::string& tool, const json& params) {
  if (!is_safe_name(tool, is_tool_char))
    return std::unexpected("invalid tool name '" + tool + "': use letters, digits, _ and - only, not first");
  if (params.is_object())
    for (auto& [k, v] : params.items())
      if (!is_safe_name(k, is_flag_char))
        return std::unexpected("invalid parameter name '" + k + "' for " + tool +
                               ": it may not be empty, start with -, or hold =, white space or control characters");
  return {};
}

std::vector<std::string> argv_prefix(const std::string& tool) {
  std::string name = tool;
  for (auto [from, to] : {std::pair{"prediction_market_", "prediction-market_"},
                          std::pair{"virtual_account_", "virtual-account_"}, std::pair{"zelo_card_", "zelo-card_"}}) {
    if (name.starts_with(from)) {
      name = to + name.substr(std::string_view(from).size());
      break;
    }
  }
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    size_t us = name.find('_', start);
    words.push_back(name.substr(start, us == std::string::npos ? std::string::npos : us - start));
    if (us == std::string::npos) break;
    start = us + 1;
  }
  return words;
}

std::vector<std::string> render_flags(const json& params) {
  std::vector<std::string> out;
  if (!params.is_object()) return out;
  for (auto& [key, value] : params.items()) {  // json keeps keys in byte order
    std::string flag = "--" + key;
    std::replace(flag.begin(), flag.end(), '_', '-');
    auto as_arg = [](const json& v) { return v.is_string() ? v.get<std::string>() : json_util::compact(v); };
    if (value.is_null() || (value.is_boolean() && !value.get<bool>())) continue;
    if (value.is_boolean()) {
      out.push_back(flag);
    } else if (value.is_array()) {
      for (auto& e : value) {
        out.push_back(flag);
        out.push_back(as_arg(e));
      }
    } else {
      out.push_back(flag);
      out.push_back(as_arg(value));
    }
  }
  return out;
}

std::string cache_key(const std::string& tool, const json& params) {
  return ids::sha256_hex(tool + "|" + json_util::compact(params));
}

std::chrono::seconds cache_ttl_for_tool(std::string_view tool) {
  using namespace std::chrono_literals;
  if (contains(tool, "price") || contains(tool, "prediction_market")) return 5s;
  if (contains(tool, "balance") || contains(tool, "pnl") || contains(tool, "activity") || contains(tool, "transaction"))
    return 30s;
  if (tool.ends_with("_list") || tool.ends_with("_search") || tool.ends_with("_retrieve")) return 300s;
  return 30s;
}

std::optional<Outcome> Cache::get(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (now - it->second.inserted > it->second.ttl) {
    entries_.erase(it);
    order_.erase(std::find(order_.begin(), order_.end(), key));
    return std::nullopt;
  }
  return it->second.value;
}

void Cache::insert(const std::string& key, Outcome value, Clock::duration ttl, Clock::time_point now) {
  if (entries_.count(key)) order_.erase(std::find(order_.begin(), order_.end(), key));
  entries_.insert_or_assign(key, CacheEntry{std::move(value), now, ttl});
  order_.push_back(key);
  while (order_.size() > kCacheCapacity) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

void Cache::clear() {
  entries_.clear();
  order_.clear();
}

void Flight::finish(std::optional<Outcome> o) {
  {
    std::lock_guard lk(m);
    if (closed) return;
    outcome = std::move(o);
    closed = true;
  }
  cv.notify_all();
}

std::optional<Outcome> Flight::wait() {
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return closed; });
  return outcome;
}

Outcome spawn_subprocess(const core::Context& ctx, const std::string& tool, const json& params) {
  proc::Options o;
  o.argv = {corvane::corvane_bin(ctx), "--json"};
  for (auto& w : argv_prefix(tool)) o.argv.push_back(w);
  for (auto& f : render_flags(params)) o.argv.push_back(f);
  auto r = proc::run(std::move(o));
  if (!r) return std::unexpected("failed to run corvane: " + r.error());
  if (!r->status.success()) return std::unexpected(std::string(text::trim(text::utf8_lossy(r->err))));
  std::string out = text::utf8_lossy(r->out);
  if (text::is_blank(out)) return ojson(nullptr);
  try {
    return ojson::parse(out);
  } catch (const ojson::parse_error& e) {
    return std::unexpected("parse " + tool + ": " + e.what());
  }
}

Outcome invoke_tool(const core::Context& ctx, const std::string& tool, const json& params) {
  if (is_no_cache_tool(tool)) return invoke_state_changing(ctx, tool, params);
  auto s = corvane_serve::call_serve_with_ensure(ctx, tool, params);
  if (s) return s;
  auto c = spawn_subprocess(ctx, tool, params);
  if (c) return c;
  return std::unexpected(c.error() + " (cv serve also failed: " + s.error() + ")");
}

core::Result corvane_api(core::App& app, const std::string& tool, const json& params) {
  if (auto ok = check_call(tool, params); !ok) return std::unexpected(ok.error());
  const core::Context& ctx = app.ctx();
  if (is_no_cache_tool(tool)) return answer(invoke_tool(ctx, tool, params), false);

  auto& st = app.state<CorvaneApiState>();
  std::string key = cache_key(tool, params);
  auto ttl = cache_ttl_for_tool(tool);
  uint64_t epoch;
  {
    std::lock_guard lk(st.cache_m);
    epoch = st.account_epoch;
    if (auto hit = st.cache.get(key, ctx.clock.steady())) return answer(*hit, true);
  }

  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lk(st.in_flight_m);
    auto [it, inserted] = st.in_flight.try_emplace(key);
    if (inserted) it->second = std::make_shared<Flight>();
    flight = it->second;
    leader = inserted;
  }
  if (!leader) {
    auto o = flight->wait();
    if (!o) return std::unexpected(std::string("coalesced call cancelled"));
    return answer(*o, true);
  }

  LeaderGuard guard{st, key, flight};
  // A call that missed the cache just before the previous leader filled it and
  // then found no leader would run the tool again: look once more.
  {
    std::lock_guard lk(st.cache_m);
    if (auto hit = st.cache.get(key, ctx.clock.steady())) {
      Outcome cached = *hit;
      guard.finish(cached);
      return answer(cached, true);
    }
  }
  Outcome o = invoke_tool(ctx, tool, params);
  // Cached before the leader steps down, so every later call finds either the
  // leader or the answer.
  {
    std::lock_guard lk(st.cache_m);
    // An answer that began before the account changed belongs to the old account.
    if (st.account_epoch == epoch)
      st.cache.insert(key, o, o ? Clock::duration(ttl) : Clock::duration(kErrorTtl), ctx.clock.steady());
  }
  guard.finish(o);
  return answer(o, false);
}

core::Result corvane_api_artifact(core::App& app, const std::string& slug, const std::string& tool,
                                  const json& params) {
  if (!corvane::is_builtin_artifact_slug(slug))
    return std::unexpected("corvane_api denied — artifact '" + slug +
                           "' is not bundled. User-authored artifacts cannot call cv.api in v1.");
  // An artifact page shows outside data (token names, descriptions), so it gets
  // the reads it needs and nothing that moves funds or changes the account.
  if (!artifacts::is_builtin_read_tool(tool))
    return std::unexpected("corvane_api denied — artifact '" + slug + "' cannot call '" + tool +
                           "'. Artifacts can only read wallet, token and card data.");
  return corvane_api(app, tool, params);
}

void clear_tool_cache(core::App& app) {
  auto& st = app.state<CorvaneApiState>();
  {
    std::lock_guard lk(st.cache_m);
    st.cache.clear();
    ++st.account_epoch;
  }
  // Calls already under way finish for their callers; new calls start afresh.
  std::lock_guard lk(st.in_flight_m);
  st.in_flight.clear();
}

namespace {

struct CallArgs {
  std::string tool;
  json params;
};

// The call as an object {tool, params} or an array [tool] / [tool, params].
const record::Spec<CallArgs>& record_spec(record::Tag<CallArgs>) {
  static const record::Spec<CallArgs> spec{
      "CorvaneApiArgs",
      {record::required("tool", &CallArgs::tool), record::optional("params", &CallArgs::params)},
      /*positional=*/true};
  return spec;
}

CallArgs read_call(const core::Args& a) {
  auto c = record::read<CallArgs>(a.value("args"));
  if (!c) a.fail("args", c.error());
  return std::move(*c);
}

}  // namespace

void register_commands(core::CommandTable& t) {
  t.add("corvane_api", {"args"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto c = read_call(a);
    return corvane_api(app, c.tool, c.params);
  });
  t.add("corvane_api_artifact", {"slug", "args"}, [](core::App& app, const core::Args& a) -> core::Result {
    auto slug = a.str("slug");
    auto c = read_call(a);
    return corvane_api_artifact(app, slug, c.tool, c.params);
  });
}

}  // namespace corvane_api
