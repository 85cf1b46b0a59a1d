// How soon a Codex chat turn shows its first event: from start_chat_turn to the
// first chat-event, over a warm app-server connection (the handshake already
// done by an earlier turn) and with a fresh `codex exec` child per turn, both
// with the stand-in programs. The warm road is there to answer quickly; target:
// at least 5 times faster than the child. The child's figure carries
// `warm_speedup`, its mean over the warm road's mean (when both ran).
#include <atomic>
#include <chrono>

#include <benchmark/benchmark.h>

#include "backend/codex.h"
#include "chat/chat.h"
#include "support/appserver_fake.h"
#include "support/recording_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records when the first chat-event of the current turn was emitted.
struct FirstEvent {
  testenv::RecordingSink sink;
  std::atomic<Clock::rep> at{0};
  FirstEvent() {
    sink.on_emit([this](const testenv::RecordingSink::Event& e) {
      if (e.name != "chat-event") return;
      Clock::rep none = 0;
      at.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    });
  }
};

double g_warm_mean_s = 0;  // set by the warm road's run

// `exec_only` null: the Codex back-end as shipped, through start_chat_turn.
void measure(benchmark::State& state, const backend::Backend* exec_only) {
  testenv::TempHome home;
  testenv::AppServerFake fake;
  testenv::ScopedAppServerConfig cfg(backend::AppServerConfig{});
  FirstEvent first;
  core::App app(core::Context{}, first.sink);
  int n = 0;
  auto turn = [&]() -> std::optional<double> {
    chat::TurnArgs a;
    a.turn_id = "bench-" + std::to_string(++n);
    a.prompt = "hi";
    a.backend = "codex";
    a.cwd = home.path().string();
    first.at = 0;
    auto start = Clock::now();
    auto r = exec_only ? chat::run_turn(app, *exec_only, std::move(a)) : chat::start_chat_turn(app, std::move(a));
    first.sink.clear();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return std::nullopt;
    }
    if (first.at == 0) {
      state.SkipWithError("the turn emitted no chat-event");
      return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::time_point(Clock::duration(first.at.load())) - start).count();
  };
  // Warms the connection (and the page cache for the child).
  if (!turn()) return;
  double total = 0;
  int64_t count = 0;
  for (auto _ : state) {
    auto took = turn();
    if (!took) break;
    state.SetIterationTime(*took);
    total += *took;
    ++count;
  }
  if (count == 0) return;
  double mean = total / double(count);
  if (!exec_only) g_warm_mean_s = mean;
  else if (g_warm_mean_s > 0) state.counters["warm_speedup"] = mean / g_warm_mean_s;
}

void BM_CodexFirstEvent_WarmAppServer(benchmark::State& state) { measure(state, nullptr); }
void BM_CodexFirstEvent_ExecChild(benchmark::State& state) {
  testenv::CodexExecOnly exec;
  measure(state, &exec);
}

}  // namespace

// Registered in this order so that the child's run can compare with the warm one.
BENCHMARK(BM_CodexFirstEvent_WarmAppServer)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodexFirstEvent_ExecChild)->UseManualTime()->Unit(benchmark::kMicrosecond);
