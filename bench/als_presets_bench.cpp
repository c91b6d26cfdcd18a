// Reading the presets of a set (read_presets over its XML text) beside reading the set itself
// (read_set_xml of the same file). Goal: read_presets costs no more than reading the set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "sets/als_presets.hpp"
#include "sets/track_presets.hpp"

namespace {

// Three benchmarks share this table: the benchmark argument is an index into it, giving both the
// file to read and the label on the result. One times the reading of a set, one times read_presets
// over text loaded beforehand, and the last times both in turn and reports their ratio. A new
// entry is measured only once the ranges registered at the end reach its index.
const char* const SETS[] = {
    "twobob__als2mid/testfiles/v11Large.als",
    "SanjoSolutions__song/Song3.als",
    "twobob__als2mid/testfiles/v12.als",
};

std::string path_of(int64_t index) { return std::string(TAVRIN_TESTDATA_REAL) + "/" + SETS[index]; }

// An unreadable set comes back as an empty string, which BM_ReadPresets takes as its failure
// signal.
std::string text_of(int64_t index) {
  auto text = tavrin::als_presets::read_set_xml(path_of(index));
  return text ? std::move(*text).release() : std::string();
}

void BM_ReadSetXmlBaseline(benchmark::State& state) {
  std::string path = path_of(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = tavrin::als_presets::read_set_xml(path);
    // Throughput counts the XML text produced, not the size of the file on disk; a failed read
    // counts as 0 bytes.
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(SETS[state.range(0)]);
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

void BM_ReadPresets(benchmark::State& state) {
  // Loaded before the loop, so the time of reading the file stays out of the figure.
  std::string text = text_of(state.range(0));
  if (text.empty()) return state.SkipWithError("set unreadable");
  for (auto _ : state) benchmark::DoNotOptimize(tavrin::als_presets::read_presets(text));
  state.SetLabel(SETS[state.range(0)]);
  state.SetBytesProcessed(int64_t(text.size()) * state.iterations());
}

// Pairwise in one loop so both figures see the same machine load.
void BM_ReadPresetsRatio(benchmark::State& state) {
  std::string path = path_of(state.range(0));
  double read_ns = 0, presets_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto text = tavrin::als_presets::read_set_xml(path);
    // t1 both ends the read and starts the presets, so the two spans adjoin.
    auto t1 = std::chrono::steady_clock::now();
    if (!text) return state.SkipWithError(text.error().c_str());
    auto presets = tavrin::als_presets::read_presets(*text);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(presets);
    read_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    presets_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.SetLabel(SETS[state.range(0)]);
  // A ratio of sums, so longer iterations weigh more: 40 ms of presets over 50 ms of reading gives
  // 0.8, and anything up to 1 meets the goal.
  state.counters["ratio_vs_read_set_xml"] = presets_ns / read_ns;
}

// DenseRange includes both ends, so 0 to 2 runs all three sets.
BENCHMARK(BM_ReadSetXmlBaseline)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPresets)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPresetsRatio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
