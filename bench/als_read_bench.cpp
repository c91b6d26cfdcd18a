// Reading a set (inflate under the cap, UTF-8 check) beside a bare zlib inflate of the same file
// into memory. Goal: read_set_xml within 1.2x of the baseline, also on a generated set of about
// 60 MiB of XML (the size where a buffer grown as the set inflates must still keep up).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sets/als_presets.hpp"
#include "sets/track_presets.hpp"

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
    "generated 60 MiB set",
};
constexpr int GENERATED = 3;

// Tracks of devices with parameters, automation envelopes and wrapped hex plug-in states, as
// Live writes them (tabs, CRLF), until the text passes 60 MiB; gzip-compressed like a saved set.
std::string write_generated_set() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Ableton MajorVersion=\"5\" Creator=\"Ableton Live 12.1\">\r\n"
                    "\t<LiveSet>\r\n\t\t<Tracks>\r\n";
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int track = 0; xml.size() < (60u << 20); ++track) {
    xml += "\t\t\t<MidiTrack Id=\"" + std::to_string(track) + "\">\r\n\t\t\t\t<Name>\r\n\t\t\t\t\t<EffectiveName Value=\"" +
           std::to_string(track + 1) + "-Synth\" />\r\n\t\t\t\t</Name>\r\n\t\t\t\t<DeviceChain>\r\n\t\t\t\t\t<Devices>\r\n";
    for (int device = 0; device < 6; ++device) {
      xml += "\t\t\t\t\t\t<PluginDevice Id=\"" + std::to_string(device) + "\">\r\n";
      for (int p = 0; p < 40; ++p)
        xml += "\t\t\t\t\t\t\t<ParameterValue Id=\"" + std::to_string(p) + "\">\r\n\t\t\t\t\t\t\t\t<Manual Value=\"" +
               std::to_string(next() % 100000 / 100000.0) + "\" />\r\n\t\t\t\t\t\t\t\t<AutomationTarget Id=\"" +
               std::to_string(next() % 90000) + "\" />\r\n\t\t\t\t\t\t\t</ParameterValue>\r\n";
      xml += "\t\t\t\t\t\t\t<Buffer>\r\n";
      for (int line = 0; line < 60; ++line) {
        xml += "\t\t\t\t\t\t\t\t";
        for (int i = 0; i < 10; ++i) {
          char hex[9];
          std::snprintf(hex, sizeof hex, "%08X", (next() & 0x0F0F0F0F) | (i % 3 == 0 ? 0 : 0x40404040));
          xml += hex;
        }
        xml += "\r\n";
      }
      xml += "\t\t\t\t\t\t\t</Buffer>\r\n\t\t\t\t\t\t</PluginDevice>\r\n";
    }
    xml += "\t\t\t\t\t</Devices>\r\n\t\t\t\t</DeviceChain>\r\n\t\t\t\t<AutomationEnvelopes>\r\n";
    for (int event = 0; event < 400; ++event)
      xml += "\t\t\t\t\t<FloatEvent Id=\"" + std::to_string(event) + "\" Time=\"" + std::to_string(event * 0.25) +
             "\" Value=\"" + std::to_string(next() % 1000) + "\" />\r\n";
    xml += "\t\t\t\t</AutomationEnvelopes>\r\n\t\t\t</MidiTrack>\r\n";
  }
  xml += "\t\t</Tracks>\r\n\t</LiveSet>\r\n</Ableton>\r\n";

  auto path = std::filesystem::temp_directory_path() / ("tavrin-read-bench-" + std::to_string(::getpid()) + ".als");
  gzFile out = gzopen(path.c_str(), "wb6");
  gzwrite(out, xml.data(), static_cast<unsigned>(xml.size()));
  gzclose(out);
  return path.string();
}

// Written once per run and removed at exit.
const std::string& generated_set() {
  static const struct Generated {
    std::string path = write_generated_set();
    ~Generated() { std::filesystem::remove(path); }
  } generated;
  return generated.path;
}

std::string path_of(int index) {
  if (index == GENERATED) return generated_set();
  return std::string(TAVRIN_TESTDATA_REAL) + "/" + SETS[index];
}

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
    auto t0 = thread_cpu_ns();
    auto base = zlib_inflate_file(path);
    auto t1 = thread_cpu_ns();
    auto text = tavrin::als_presets::read_set_xml(path);
    auto t2 = thread_cpu_ns();
    benchmark::DoNotOptimize(base.data());
    benchmark::DoNotOptimize(text);
    base_ns += t1 - t0;
    read_ns += t2 - t1;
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
    auto t0 = thread_cpu_ns();
    auto text = tavrin::als_presets::read_set_xml(path);
    auto t1 = thread_cpu_ns();
    auto presets = tavrin::als_presets::read_presets(xml);
    auto t2 = thread_cpu_ns();
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(presets);
    read_ns += t1 - t0;
    presets_ns += t2 - t1;
  }
  state.SetLabel(SETS[state.range(0)]);
  double mb = double(xml.size()) * double(state.iterations()) / 1e6;
  state.counters["presets_MBps"] = mb / (presets_ns / 1e9);
  state.counters["read_set_MBps"] = mb / (read_ns / 1e9);
  state.counters["presets_vs_read"] = presets_ns / read_ns;
}

BENCHMARK(BM_ZlibInflateBaseline)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSetXml)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSetXmlRatio)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPresetsVsReadSet)->DenseRange(0, 2);

}  // namespace
