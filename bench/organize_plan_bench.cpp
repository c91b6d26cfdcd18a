// Planning a folder of 300 sets of real size, beside reading the references of the same sets one
// by one on one thread (the work the planner spreads over its reading threads). Goal: the ratio
// stays below 1 on 4 or more cores.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "organize/organize_survey.hpp"
#include "sets/als_presets.hpp"
#include "sets/file_references.hpp"
#include "sets/gzip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int SET_COUNT = 300;

struct GeneratedFolder {
  fs::path folder = fs::temp_directory_path() / ("tavrin-organize-bench-" + std::to_string(::getpid()));
  std::vector<fs::path> sets;

  GeneratedFolder() {
    // A real Live 12 set, its text written once as Live writes it, then copied.
    const std::string xml = tavrin::als_presets::read_set_xml(std::string(TAVRIN_TESTDATA_REAL) + "/twobob__als2mid/testfiles/v12.als").value().release();
    fs::create_directories(folder);
    for (int i = 0; i < SET_COUNT; ++i) {
      sets.push_back(folder / ("Track " + std::to_string(i) + ".als"));
      if (i == 0) tavrin::test::write_gzip(sets.back(), xml);
      else fs::copy_file(sets.front(), sets.back());
    }
  }
  ~GeneratedFolder() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

GeneratedFolder& generated() {
  static GeneratedFolder folder;
  return folder;
}

size_t read_one_by_one(const std::vector<fs::path>& sets) {
  size_t refs = 0;
  for (const auto& set : sets)
    if (auto read = tavrin::organize_projects::read_refs_from_file(set)) refs += read->size();
  return refs;
}

void BM_PlanFolder(benchmark::State& state) {
  auto& folder = generated();
  for (auto _ : state) benchmark::DoNotOptimize(tavrin::organize_projects::plan_organize_into(folder.folder, std::nullopt, std::nullopt));
  state.counters["sets"] = SET_COUNT;
}

void BM_ReadRefsOneThread(benchmark::State& state) {
  auto& folder = generated();
  for (auto _ : state) benchmark::DoNotOptimize(read_one_by_one(folder.sets));
  state.counters["sets"] = SET_COUNT;
}

// Both in one loop so the ratio is measured under the same machine load.
void BM_PlanVsOneThreadRatio(benchmark::State& state) {
  auto& folder = generated();
  double plan_ns = 0, read_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto plan = tavrin::organize_projects::plan_organize_into(folder.folder, std::nullopt, std::nullopt);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_one_by_one(folder.sets));
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plan);
    plan_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    read_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["plan_over_one_thread_read"] = plan_ns / read_ns;
}

BENCHMARK(BM_PlanFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRefsOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanVsOneThreadRatio)->Unit(benchmark::kMillisecond);

}  // namespace
