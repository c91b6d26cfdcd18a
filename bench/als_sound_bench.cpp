// Reading the sound of a set (read_set_sound, presets included) beside a bare expat parse of
// the same text with empty handlers, fed in the same 1 MiB slices. Goal: the sound read at no
// less than 0.8 times the bare parse's speed.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "sets/als_presets.hpp"
#include "sets/als_sound.hpp"

namespace {

const char* const SETS[] = {
    "twobob__als2mid/testfiles/v11Large.als",
    "SanjoSolutions__song/Song3.als",
    "twobob__als2mid/testfiles/v12.als",
};

std::string text_of(int64_t index) {
  auto text = tavrin::als_presets::read_set_xml(std::string(TAVRIN_TESTDATA_REAL) + "/" + SETS[index]);
  return text ? std::move(*text) : std::string();
}

void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL no_end(void*, const XML_Char*) {}

bool bare_parse(const std::string& text) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetElementHandler(parser, no_start, no_end);
  constexpr size_t SLICE = 1 << 20;
  bool ok = true;
  size_t offset = 0;
  do {
    size_t n = std::min(SLICE, text.size() - offset);
    ok = XML_Parse(parser, text.data() + offset, static_cast<int>(n), offset + n == text.size()) == XML_STATUS_OK;
    offset += n;
  } while (ok && offset < text.size());
  XML_ParserFree(parser);
  return ok;
}

void BM_BareExpatBaseline(benchmark::State& state) {
  std::string text = text_of(state.range(0));
  if (text.empty()) return state.SkipWithError("set unreadable");
  for (auto _ : state) benchmark::DoNotOptimize(bare_parse(text));
  state.SetLabel(SETS[state.range(0)]);
  state.SetBytesProcessed(int64_t(text.size()) * state.iterations());
}

void BM_ReadSetSound(benchmark::State& state) {
  std::string text = text_of(state.range(0));
  if (text.empty()) return state.SkipWithError("set unreadable");
  for (auto _ : state) benchmark::DoNotOptimize(tavrin::als_sound::read_set_sound(text));
  state.SetLabel(SETS[state.range(0)]);
  state.SetBytesProcessed(int64_t(text.size()) * state.iterations());
}

// Pairwise in one loop so both figures see the same machine load.
void BM_ReadSetSoundRatio(benchmark::State& state) {
  std::string text = text_of(state.range(0));
  if (text.empty()) return state.SkipWithError("set unreadable");
  double bare_ns = 0, sound_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = bare_parse(text);
    auto t1 = std::chrono::steady_clock::now();
    auto sound = tavrin::als_sound::read_set_sound(text);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(sound);
    bare_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    sound_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.SetLabel(SETS[state.range(0)]);
  state.counters["speed_vs_sliced_expat"] = bare_ns / sound_ns;
}

BENCHMARK(BM_BareExpatBaseline)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSetSound)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSetSoundRatio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
