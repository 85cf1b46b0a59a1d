// The Telegram loop: a batch of updates through authorisation and hand-over, and
// what an idle loop costs.
#include <sys/resource.h>

#include <thread>

#include <benchmark/benchmark.h>

#include "base/event_sink.h"
#include "support/recording_sink.h"
#include "support/test_env.h"
#include "telegram/loop.h"

using namespace std::chrono_literals;

namespace {
const std::string kToken = "4242:bench-token";

double cpu_seconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
}  // namespace

// 1,000 text messages of an allowed sender in one getUpdates answer, handed to
// a handler that does nothing: the cost per update of the loop's own work
// (reading the configuration and the state, authorising, confirming the batch).
static void BM_TelegramBatchOf1000Updates(benchmark::State& state) {
  testenv::TempHome home;
  telegram::TelegramConfig c;
  c.bot_token = kToken;
  c.allowed_clients = {telegram::TelegramClient{5, "al", "Al", "2026-12-17T10:00:00+00:00"}};
  (void)telegram::save_telegram_config_to_disk(c);
  telegram::TelegramState s;
  s.record_token(kToken);  // the disclaimer went out long ago
  (void)telegram::save_telegram_state(s);

  testenv::RecordingSink sink;
  core::App app(core::Context{}, sink);
  size_t handed = 0;
  telegram::LoopHooks hooks;
  hooks.keep_awake = [](bool) {};
  hooks.dispatch = [&](telegram::MessageJob) { ++handed; };
  auto poller = std::move(*telegram::Poller::build(app, hooks));

  int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  int64_t next_id = 1;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    state.PauseTiming();
    json batch = json::array();
    for (int i = 0; i < 1000; ++i, ++next_id)
      batch.push_back({{"update_id", next_id},
                       {"message",
                        {{"message_id", next_id},
                         {"from", {{"id", 5}, {"username", "al"}, {"first_name", "Al"}}},
                         {"chat", {{"id", 5}}},
                         {"date", now},
                         {"text", "message " + std::to_string(i)}}}});
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    poller->process(kToken, batch);
    spent += std::chrono::steady_clock::now() - start;
  }
  if (handed != 1000 * static_cast<size_t>(state.iterations())) state.SkipWithError("not every update handed on");
  state.counters["us_per_update"] =
      std::chrono::duration<double, std::micro>(spent).count() / (1000.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TelegramBatchOf1000Updates)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop without a bot token for 10 s: one configuration read per idle wait,
// nothing else. Reports the CPU time the whole process used meanwhile.
static void BM_TelegramIdleLoopCpuOver10s(benchmark::State& state) {
  testenv::TempHome home;
  testenv::RecordingSink sink;
  core::App app(core::Context{}, sink);
  for (auto _ : state) {
    double before = cpu_seconds();
    {
      telegram::LoopHooks hooks;
      hooks.keep_awake = [](bool) {};
      telegram::telegram_loop(app, hooks);
      std::this_thread::sleep_for(10s);
      app.state<telegram::BridgeState>().stop();
    }
    state.counters["cpu_ms_in_10s"] = (cpu_seconds() - before) * 1000.0;
  }
}
BENCHMARK(BM_TelegramIdleLoopCpuOver10s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
