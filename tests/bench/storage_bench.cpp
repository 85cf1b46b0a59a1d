/*
 * Times saving a record of 100 small entries and loading it back from the same file, with Rec
 * handing its JSON through unchanged so that no field conversion is added.
 */
#include <benchmark/benchmark.h>

#include "core/storage.h"
#include "support/test_env.h"

namespace {
struct Rec {
  ojson v;
  static Rec default_record() { return {ojson::object()}; }
  static std::expected<Rec, std::string> from_json(const ojson& j) { return Rec{j}; }
  ojson to_json() const { return v; }
};
}  // namespace

static void BM_SaveLoadRoundTrip100Entries(benchmark::State& state) {
  testenv::TempHome home;
  Rec r{ojson::object()};
  // Entry 7, for example, is stored as "entry7": {"name": "value 7", "n": 7}.
  for (int i = 0; i < 100; ++i) r.v["entry" + std::to_string(i)] = {{"name", "value " + std::to_string(i)}, {"n", i}};
  for (auto _ : state) {
    auto s = storage::save_json("bench.json", r);
    auto l = storage::load_json<Rec>("bench.json");
    benchmark::DoNotOptimize(l);
    if (!s || !l) state.SkipWithError("round trip failed");
  }
}
BENCHMARK(BM_SaveLoadRoundTrip100Entries)->Unit(benchmark::kMicrosecond);
