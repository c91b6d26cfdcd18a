// Reading a set (inflate under the cap, UTF-8 check) beside a bare zlib inflate of the same file
// into memory. Goal: read_set_xml within 1.2x of the baseline.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "sets/als_presets.hpp"
#include "sets/track_presets.hpp"

namespace {

const char* const SETS[] = {
    "twobob__als2mid/testfiles/v11Large.als",
    "SanjoSolutions__song/Song3.als",
    "twobob__als2mid/testfiles/v12.als",
};

std::string path_of(int index) { return std::string(TAVRIN_TESTDATA_REAL) + "/" + SETS[index]; }

// The baseline: read the file and inflate it with zlib in one call into a buffer sized from
// the gzip trailer (the fastest plain use of zlib; no cap, no text check).
std::string zlib_inflate_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string compressed = ss.str();
  const auto* tail = reinterpret_cast<const unsigned char*>(compressed.data() + compressed.size() - 4);
  size_t isize = size_t(tail[0]) | size_t(tail[1]) << 8 | size_t(tail[2]) << 16 | size_t(tail[3]) << 24;
  std::string out(isize, '\0');
  z_stream zs{};
  inflateInit2(&zs, 16 + MAX_WBITS);
  zs.next_in = reinterpret_cast<Bytef*>(compressed.data());
  zs.avail_in = static_cast<uInt>(compressed.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

void BM_ZlibInflateBaseline(benchmark::State& state) {
  std::string path = path_of(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = zlib_inflate_file(path);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel(SETS[state.range(0)]);
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

void BM_ReadSetXml(benchmark::State& state) {
  std::string path = path_of(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = tavrin::als_presets::read_set_xml(path);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      return;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetLabel(SETS[state.range(0)]);
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

// Each set: baseline first, then the reader, so the ratio can be read off pairwise.
void BM_ReadSetXmlRatio(benchmark::State& state) {
  std::string path = path_of(static_cast<int>(state.range(0)));
  double base_ns = 0, read_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto base = zlib_inflate_file(path);
    auto t1 = std::chrono::steady_clock::now();
    auto text = tavrin::als_presets::read_set_xml(path);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(base.data());
    benchmark::DoNotOptimize(text);
    base_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    read_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.SetLabel(SETS[state.range(0)]);
  state.counters["ratio_vs_zlib"] = read_ns / base_ns;
}

// Reading the presets of a set's text beside reading the set itself (goal: no more costly).
void BM_ReadPresetsVsReadSet(benchmark::State& state) {
  std::string path = path_of(static_cast<int>(state.range(0)));
  std::string xml = tavrin::als_presets::read_set_xml(path).value();
  double read_ns = 0, presets_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto text = tavrin::als_presets::read_set_xml(path);
    auto t1 = std::chrono::steady_clock::now();
    auto presets = tavrin::als_presets::read_presets(xml);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(presets);
    read_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    presets_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.SetLabel(SETS[state.range(0)]);
  double mb = double(xml.size()) * double(state.iterations()) / 1e6;
  state.counters["presets_MBps"] = mb / (presets_ns / 1e9);
  state.counters["read_set_MBps"] = mb / (read_ns / 1e9);
  state.counters["presets_vs_read"] = presets_ns / read_ns;
}

BENCHMARK(BM_ZlibInflateBaseline)->DenseRange(0, 2);
BENCHMARK(BM_ReadSetXml)->DenseRange(0, 2);
BENCHMARK(BM_ReadSetXmlRatio)->DenseRange(0, 2);
BENCHMARK(BM_ReadPresetsVsReadSet)->DenseRange(0, 2);

}  // namespace
