#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "backend/claude.h"
#include "chat/sessions.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// 10,000 Claude Code sessions of 5 MB each. The files are sparse past their
// first lines, so they take little disk while the listing sees their full size.
struct ManySessions {
  testenv::TempHome home;
  ManySessions() {
    fs::path dir = backend::claude::project_sessions_dir((home.path() / ".zudozudevu").string()).value();
    fs::create_directories(dir);
    std::string head =
        R"({"type":"user","message":{"role":"user","content":"Check the price of my tokens please"}})"
        "\n"
        R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Sure."}]}})"
        "\n";
    for (int i = 0; i < 10000; ++i) {
      fs::path p = dir / ("session-" + std::to_string(i) + ".jsonl");
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ssize_t n = ::write(fd, head.data(), head.size());
      (void)n;
      if (::ftruncate(fd, 5 * 1024 * 1024) != 0) std::abort();
      ::close(fd);
    }
  }
};

ManySessions& many_sessions() {
  static ManySessions store;
  return store;
}

// One Claude Code session of about 200 MB.
struct BigSession {
  testenv::TempHome home;
  std::string cwd = (home.path() / ".zudozudevu").string();
  BigSession() {
    fs::path dir = backend::claude::project_sessions_dir(cwd).value();
    fs::create_directories(dir);
    std::string rec = R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
                      std::string(900, 'x') +
                      R"("}]},"uuid":"0"})"
                      "\n";
    std::string block;
    for (int i = 0; i < 1000; ++i) block += rec;
    int fd = ::open((dir / "big.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (size_t written = 0; written < 200u * 1024 * 1024; written += block.size()) {
      ssize_t n = ::write(fd, block.data(), block.size());
      (void)n;
    }
    ::close(fd);
  }
};

}  // namespace

// Lists the 10,000 sessions in each iteration; `listed_before`: once more first.
static void list_many(benchmark::State& state, bool listed_before) {
  testenv::ScopedEnv home("HOME", many_sessions().home.path().string());
  if (listed_before) sessions::list_sessions();
  long base = max_rss_kb();
  for (auto _ : state) {
    auto list = sessions::list_sessions();
    if (list.size() != 200) state.SkipWithError("expected 200 sessions");
    benchmark::DoNotOptimize(list);
  }
  state.counters["rss_growth_kb"] = static_cast<double>(max_rss_kb() - base);
}

// The first listing reads every file; this runs first, once.
static void BM_ListSessions_10000x5MB(benchmark::State& state) { list_many(state, false); }
BENCHMARK(BM_ListSessions_10000x5MB)->Unit(benchmark::kMillisecond)->Iterations(1);

// Listed again with nothing changed, as after every turn: no file is read again.
static void BM_ListSessionsAgain_10000x5MB(benchmark::State& state) { list_many(state, true); }
BENCHMARK(BM_ListSessionsAgain_10000x5MB)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_LoadLastPage_200MB(benchmark::State& state) {
  static BigSession session;
  testenv::ScopedEnv home("HOME", session.home.path().string());
  long base = max_rss_kb();
  for (auto _ : state) {
    auto r = sessions::load_session({"big", std::nullopt, session.cwd});
    if (!r || r->events.size() != 150) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["rss_growth_kb"] = static_cast<double>(max_rss_kb() - base);
}
BENCHMARK(BM_LoadLastPage_200MB)->Unit(benchmark::kMillisecond)->Iterations(2);
