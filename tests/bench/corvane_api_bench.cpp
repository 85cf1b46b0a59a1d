// Tool-call cache: overlapping identical reads must cost one CLI run, and a
// cached read must answer from memory in microseconds.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/dispatcher.h"
#include "corvane/corvane_api.h"
#include "corvane/corvane_serve.h"
#include "support/http_server.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Declaration order matters here: the temporary folders come first because the environment values
// are built from their paths, and the sink comes before the app that is built on it. Destruction
// runs in reverse, so the folders go last.
struct BenchEnv {
  testenv::TempDir bin, work;
  // The temporary folder leads the search path, so the fake linked into it by the constructor is
  // found before a program of the same name in the system folders.
  testenv::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  testenv::ScopedEnv log{"FAKE_CORVANE_LOG", (work.path() / "runs.log").string()};
  testenv::ScopedEnv out{"FAKE_CORVANE_STDOUT", R"({"tokens":["SOL","ETH"]})"};
  testenv::ScopedEnv delay{"FAKE_CORVANE_DELAY", "0.5"};
  testenv::RecordingSink sink;
  core::App app{[] {
                  core::Context c;
                  c.corvane_serve_port = testenv::closed_port();  // every read ends in the CLI
                  c.corvane_health_timeout = 200ms;
                  c.corvane_start_delay = 1ms;
                  c.corvane_start_poll = 1ms;
                  c.corvane_start_polls = 1;
                  return c;
                }(),
                sink};
  BenchEnv() {
    fs::create_symlink(testenv::fakes_dir() / "corvane", bin.path() / "corvane");
    // This flag is set without naming an app, so it is cleared here to keep one environment from
    // inheriting it from the last.
    corvane_serve::set_serve_marked_up(false);
  }
  // Counts the log lines that begin with "--json". If no log exists yet, the first getline fails
  // and the result is 0.
  size_t tool_runs() const {
    std::ifstream in(work.path() / "runs.log");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.starts_with("--json");
    return n;
  }
};

}  // namespace

static void BM_ThousandConcurrentIdenticalUncachedCalls(benchmark::State& state) {
  for (auto _ : state) {
    // A new environment per iteration means a new log, so the run count covers this iteration
    // alone.
    BenchEnv env;
    std::atomic<int> ok{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 1000; ++i)
      callers.emplace_back([&] {
        if (corvane_api::corvane_api(env.app, "token_search", json{{"query", "sol"}})) ++ok;
      });
    // The threads hold references to env and ok, so all of them must be joined before either is
    // read for the totals or destroyed.
    for (auto& t : callers) t.join();
    state.counters["cli_runs"] = static_cast<double>(env.tool_runs());
    state.counters["answered"] = ok.load();
    // Both halves are needed: one run alone could hide failed callers, and 1000 answers alone
    // could hide repeated runs.
    if (env.tool_runs() != 1 || ok.load() != 1000) state.SkipWithError("expected 1000 answers from one CLI run");
  }
}
BENCHMARK(BM_ThousandConcurrentIdenticalUncachedCalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_CachedReadAnswer(benchmark::State& state) {
  BenchEnv env;
  ::unsetenv("FAKE_CORVANE_DELAY");
  json params = {{"query", "sol"}, {"limit", 20}};
  // Fills the cache outside the timed loop. This is the single run that the check after the loop
  // allows for.
  if (!corvane_api::corvane_api(env.app, "token_search", params)) state.SkipWithError("first call failed");
  for (auto _ : state) {
    auto r = corvane_api::corvane_api(env.app, "token_search", params);
    benchmark::DoNotOptimize(r);
  }
  if (env.tool_runs() != 1) state.SkipWithError("a cached read ran the CLI");
}
BENCHMARK(BM_CachedReadAnswer)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
