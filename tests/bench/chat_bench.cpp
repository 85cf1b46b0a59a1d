// A chat turn's streaming cost, measured on a real child process: the latency
// from the agent writing a line to its chat-event being emitted (median and 99th
// percentile over 10,000 lines; target: median under 1 ms), and the memory of a
// turn that streams 100 MB (target: flat, no growth with the amount of output).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include <benchmark/benchmark.h>

#include "chat/chat.h"
#include "support/test_env.h"

namespace {

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Measures instead of recording, so the sink itself holds nothing per event.
class MeasuringSink : public EventSink {
 public:
  void emit(const std::string& name, const ojson& payload) override {
    const auto& p = payload["payload"];
    if (p["kind"] != "event") return;
    int64_t arrived = now_ns();
    const std::string& text = p["event"]["text"].get_ref<const std::string&>();
    std::lock_guard lk(m_);
    if (keep_latency_) latencies_.push_back(arrived - std::stoll(text));
    if (++events_ % 20000 == 0) peak_rss_kb_ = std::max(peak_rss_kb_, rss_kb());
  }
  void reset(bool keep_latency) {
    std::lock_guard lk(m_);
    latencies_.clear();
    latencies_.shrink_to_fit();
    keep_latency_ = keep_latency;
    events_ = 0;
    peak_rss_kb_ = rss_kb();
  }
  std::vector<int64_t> latencies() {
    std::lock_guard lk(m_);
    return latencies_;
  }
  long peak_rss_kb() {
    std::lock_guard lk(m_);
    return std::max(peak_rss_kb_, rss_kb());
  }
  size_t events() {
    std::lock_guard lk(m_);
    return events_;
  }

 private:
  std::mutex m_;
  std::vector<int64_t> latencies_;
  bool keep_latency_ = false;
  size_t events_ = 0;
  long peak_rss_kb_ = 0;
};

// PATH holds only a `claude` that is the stream writer.
struct Setup {
  testenv::TempDir bin;
  std::optional<testenv::ScopedEnv> path;
  Setup() {
    std::filesystem::create_symlink(testenv::binary_dir() / "tests/zz-stream-writer", bin.path() / "claude");
    path.emplace("PATH", bin.path().string());
  }
};

chat::TurnArgs turn(const std::string& id) {
  chat::TurnArgs a;
  a.turn_id = id;
  a.prompt = "stream";
  return a;
}

void BM_ChatTurnLineLatency(benchmark::State& state) {
  Setup setup;
  testenv::ScopedEnv lines("ZZ_STREAM_LINES", "10000");
  testenv::ScopedEnv gap("ZZ_STREAM_GAP_US", "100");
  MeasuringSink sink;
  core::App application(core::Context{}, sink);
  std::vector<int64_t> lat;
  for (auto _ : state) {
    sink.reset(true);
    if (!chat::start_chat_turn(application, turn("latency"))) state.SkipWithError("the turn failed");
    lat = sink.latencies();
  }
  if (lat.empty()) return;
  std::sort(lat.begin(), lat.end());
  state.counters["lines"] = static_cast<double>(lat.size());
  state.counters["median_us"] = static_cast<double>(lat[lat.size() / 2]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(lat[lat.size() * 99 / 100]) / 1000.0;
}

void BM_ChatTurnStreamMemory(benchmark::State& state) {
  Setup setup;
  const long long mb = state.range(0);
  testenv::ScopedEnv bytes("ZZ_STREAM_BYTES", std::to_string(mb << 20));
  MeasuringSink sink;
  core::App application(core::Context{}, sink);
  long before = 0, peak = 0;
  for (auto _ : state) {
    sink.reset(false);
    before = rss_kb();
    if (!chat::start_chat_turn(application, turn("bulk"))) state.SkipWithError("the turn failed");
    peak = sink.peak_rss_kb();
  }
  state.counters["streamed_mb"] = static_cast<double>(mb);
  state.counters["events"] = static_cast<double>(sink.events());
  state.counters["rss_growth_mb"] = static_cast<double>(peak - before) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(mb << 20) * state.iterations());
}

}  // namespace

BENCHMARK(BM_ChatTurnLineLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatTurnStreamMemory)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
