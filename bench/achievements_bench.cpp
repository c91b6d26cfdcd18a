// get_achievement_facts on a library of 500 takes and 2,000,000 events, beside the bare work
// query stepped to its end on the same database. The interface reads these facts whenever a
// take ends, so the figure is what one call costs at that size.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "library/achievements.hpp"
#include "store/sqlite.hpp"
#include "support/big_library.hpp"

namespace {

namespace fs = std::filesystem;

fs::path library() {
  static const fs::path path = [] {
    fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    fs::path target = fs::temp_directory_path() / fmt::format("tavrin-achievements-bench-{}", ::getpid()) / "tavrin-studio.sqlite";
    tavrin::test::copy_big_library(build / "test-artifacts", target);
    return target;
  }();
  return path;
}

tavrin::sqlite::Connection open() {
  auto db = tavrin::sqlite::Connection::open(library().string());
  if (!db) throw std::runtime_error(db.error());
  return std::move(*db);
}

void BM_WorkQueryAlone(benchmark::State& state) {
  auto db = open();
  int64_t rows = 0;
  for (auto _ : state) {
    auto statement = db.prepare(tavrin::achievements::work_events_sql());
    rows = 0;
    while (*statement->step()) ++rows;
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_WorkQueryAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AchievementFacts(benchmark::State& state) {
  auto db = open();
  size_t captures = 0;
  for (auto _ : state) {
    auto facts = tavrin::achievements::achievement_facts(db);
    if (!facts) throw std::runtime_error(facts.error());
    captures = facts->captures.size();
    benchmark::DoNotOptimize(tavrin::achievements::to_json_text(*facts));
  }
  state.counters["captures"] = static_cast<double>(captures);
}
BENCHMARK(BM_AchievementFacts)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
