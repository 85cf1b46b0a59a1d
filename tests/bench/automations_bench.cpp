// The scheduler's work per tick and the cost of one next-time search.
#include <random>

#include <benchmark/benchmark.h>

#include "automations/cron.h"
#include "automations/records.h"
#include "automations/scheduler.h"
#include "support/recording_sink.h"
#include "support/test_env.h"

using namespace automations;

namespace {

// A valid five-field expression of the kinds people write: every field a star,
// a value, a range, a step or a short list.
std::string random_cron(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto field = [&](int lo, int hi) -> std::string {
    switch (pick(0, 5)) {
      case 0:
        return "*";
      case 1:
        return std::to_string(pick(lo, hi));
      case 2: {
        int a = pick(lo, hi), b = pick(a, hi);
        return std::to_string(a) + "-" + std::to_string(b);
      }
      case 3:
        return "*/" + std::to_string(pick(1, (hi - lo) / 2 + 1));
      case 4:
        return std::to_string(pick(lo, hi)) + "," + std::to_string(pick(lo, hi));
      default:
        return std::to_string(pick(lo, hi)) + "/" + std::to_string(pick(1, 10));
    }
  };
  return field(0, 59) + " " + field(0, 23) + " " + field(1, 28) + " " + field(1, 12) + " " + field(0, 7);
}

std::vector<Automation> random_automations(size_t n) {
  std::mt19937 rng(42);
  std::vector<Automation> all;
  for (size_t i = 0; i < n; ++i) {
    Automation a;
    a.def = AutomationDef{"id-" + std::to_string(i),  "n", "b", random_cron(rng), "claude", true,
                          "2025-03-01T09:00:00+00:00"};
    if (i % 2) a.run.last_run = "2025-03-07T08:15:00.123+00:00";
    all.push_back(std::move(a));
  }
  return all;
}

}  // namespace

// Parse, next time and due for 1,000 automations (what a tick does after reading).
static void BM_SchedulerTickPlan1000(benchmark::State& state) {
  auto all = random_automations(1000);
  auto now = *parse_rfc3339("2025-03-07T09:00:30Z");
  for (auto _ : state) {
    auto plan = plan_tick(all, now);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_SchedulerTickPlan1000)->Unit(benchmark::kMillisecond);

// The whole tick, reading automations.json and 1,000 run files.
static void BM_SchedulerTickWithFiles1000(benchmark::State& state) {
  testenv::TempHome home;
  auto all = random_automations(1000);
  std::vector<AutomationDef> defs;
  for (auto& a : all) {
    defs.push_back(a.def);
    (void)save_run(a.def.id, a.run);
  }
  (void)save_defs(defs);
  SchedulerHooks hooks{[](bool) {}, [](const std::string&) {}};
  testenv::RecordingSink sink;
  core::App app(core::Context{}, sink);
  for (auto _ : state) benchmark::DoNotOptimize(tick(app, hooks));
}
BENCHMARK(BM_SchedulerTickWithFiles1000)->Unit(benchmark::kMillisecond);

// One next-time search, averaged over 10,000 random valid expressions.
static void BM_NextTime10000RandomCrons(benchmark::State& state) {
  std::mt19937 rng(7);
  std::vector<CronSchedule> schedules;
  while (schedules.size() < 10000)
    if (auto s = parse_user_cron(random_cron(rng))) schedules.push_back(*s);
  auto after = *parse_rfc3339("2025-03-07T09:00:30Z");
  for (auto _ : state) {
    for (auto& s : schedules) benchmark::DoNotOptimize(next_after(s, after));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(schedules.size()));
  state.counters["per_search"] =
      benchmark::Counter(static_cast<double>(state.iterations() * schedules.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_NextTime10000RandomCrons)->Unit(benchmark::kMillisecond);
