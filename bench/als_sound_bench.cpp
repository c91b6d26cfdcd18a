// Reading the sound of a set (read_set_sound, presets included) beside a bare expat parse of
// the same text with empty handlers, fed in the same 1 MiB slices. Goal: the sound read at no
// less than 0.8 times the bare parse's speed.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "sets/als_presets.hpp"
#include "sets/als_sound.hpp"

namespace {

// CPU time of this thread in nanoseconds: a ratio taken from it holds on a busy machine too.
double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

const char* const SETS[] = {
    "twobob__als2mid/testfiles/v11Large.als",
    "SanjoSolutions__song/Song3.als",
    "twobob__als2mid/testfiles/v12.als",
};

std::string text_of(int64_t index) {
  auto text = tavrin::als_presets::read_set_xml(std::string(TAVRIN_TESTDATA_REAL) + "/" + SETS[index]);
  return text ? std::move(*text).release() : std::string();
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
    auto t0 = thread_cpu_ns();
    bool ok = bare_parse(text);
    auto t1 = thread_cpu_ns();
    auto sound = tavrin::als_sound::read_set_sound(text);
    auto t2 = thread_cpu_ns();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(sound);
    bare_ns += t1 - t0;
    sound_ns += t2 - t1;
  }
  state.SetLabel(SETS[state.range(0)]);
  state.counters["speed_vs_sliced_expat"] = bare_ns / sound_ns;
}

BENCHMARK(BM_BareExpatBaseline)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSetSound)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSetSoundRatio)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
