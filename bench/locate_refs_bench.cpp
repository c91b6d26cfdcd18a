// Locating the file references of a set, in MB/s of XML, beside a bare streaming parse of the
// same text with the same XML library (start and end handlers that do nothing). Goal: >= 0.8.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <string>

#include "sets/als_presets.hpp"
#include "sets/file_references.hpp"

namespace {

const char* const SETS[] = {
    "SanjoSolutions__song/Song3.als",
    "twobob__als2mid/testfiles/v11Large.als",
    "twobob__als2mid/testfiles/v12.als",
};

const std::string& text_of(int index) {
  static std::string texts[3];
  if (texts[index].empty())
    texts[index] = tavrin::als_presets::read_set_xml(std::string(TAVRIN_TESTDATA_REAL) + "/" + SETS[index]).value().release();
  return texts[index];
}

void XMLCALL no_start(void*, const char*, const char**) {}
void XMLCALL no_end(void*, const char*) {}

// The baseline: the same parser fed the same slices, doing nothing with the events.
bool bare_parse(const std::string& xml) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetElementHandler(p, no_start, no_end);
  size_t offset = 0;
  bool ok = true;
  do {
    size_t n = std::min<size_t>(1 << 20, xml.size() - offset);
    bool last = offset + n == xml.size();
    if (XML_Parse(p, xml.data() + offset, static_cast<int>(n), last) != XML_STATUS_OK) ok = false;
    offset += n;
  } while (ok && offset < xml.size());
  XML_ParserFree(p);
  return ok;
}

void BM_BareExpatParse(benchmark::State& state) {
  const std::string& xml = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(bare_parse(xml));
  state.SetLabel(SETS[state.range(0)]);
  state.SetBytesProcessed(int64_t(xml.size()) * state.iterations());
}

void BM_LocateFileRefs(benchmark::State& state) {
  const std::string& xml = text_of(static_cast<int>(state.range(0)));
  size_t refs = 0;
  for (auto _ : state) {
    auto located = tavrin::organize_projects::locate_file_refs(xml);
    refs = located ? located->size() : 0;
    benchmark::DoNotOptimize(located);
  }
  state.SetLabel(SETS[state.range(0)]);
  state.counters["refs"] = double(refs);
  state.SetBytesProcessed(int64_t(xml.size()) * state.iterations());
}

// Both in one loop so the ratio is measured under the same machine load.
void BM_LocateVsBareRatio(benchmark::State& state) {
  const std::string& xml = text_of(static_cast<int>(state.range(0)));
  double bare_ns = 0, locate_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bare_parse(xml));
    auto t1 = std::chrono::steady_clock::now();
    auto located = tavrin::organize_projects::locate_file_refs(xml);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(located);
    bare_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    locate_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.SetLabel(SETS[state.range(0)]);
  double mb = double(xml.size()) * double(state.iterations()) / 1e6;
  state.counters["bare_MBps"] = mb / (bare_ns / 1e9);
  state.counters["locate_MBps"] = mb / (locate_ns / 1e9);
  state.counters["throughput_vs_bare"] = bare_ns / locate_ns;
}

BENCHMARK(BM_BareExpatParse)->DenseRange(0, 2);
BENCHMARK(BM_LocateFileRefs)->DenseRange(0, 2);
BENCHMARK(BM_LocateVsBareRatio)->DenseRange(0, 2);

}  // namespace
