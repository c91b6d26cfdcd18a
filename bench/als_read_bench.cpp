// Reading a set (inflate under the cap, UTF-8 check) beside a bare libdeflate inflate of the same
// file into memory (and a bare zlib one). Goal: read_set_xml within 1.2x of bare libdeflate on the
// real sets, on one that compresses about 16x (where a first buffer guessed from the file size
// falls short) and on a generated set of about 60 MiB of XML. The machine's load average is
// printed beside the figures.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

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
    "offlinemark__dawtool/tests/als/live9/live9-patch-markers-noauto.als",
    "Spijkervet__ableton_test_project/ableton_test_project.als",
    "Coestaris__alsparse/tests/als/group.als",
    "generated 60 MiB set",
};
constexpr int GENERATED = 6;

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

// The file's bytes and the inflated size its gzip trailer states.
std::pair<std::string, size_t> read_gzip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string compressed = ss.str();
  const auto* tail = reinterpret_cast<const unsigned char*>(compressed.data() + compressed.size() - 4);
  size_t isize = size_t(tail[0]) | size_t(tail[1]) << 8 | size_t(tail[2]) << 16 | size_t(tail[3]) << 24;
  return {std::move(compressed), isize};
}

// A second baseline: the same read, inflated with zlib in one call into a buffer sized from the
// gzip trailer (the fastest plain use of zlib; no cap, no text check).
std::string zlib_inflate_file(const std::string& path) {
  auto [compressed, isize] = read_gzip(path);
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

// The baseline the reader is held to: the same read, one libdeflate call into a buffer of the
// trailer's size (no cap, no checks beyond libdeflate's own).
std::string libdeflate_inflate_file(const std::string& path) {
  auto [compressed, isize] = read_gzip(path);
  std::string out;
  out.resize_and_overwrite(isize, [](char*, size_t n) { return n; });
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  size_t produced = 0;
  libdeflate_gzip_decompress(d, compressed.data(), compressed.size(), out.data(), out.size(), &produced);
  libdeflate_free_decompressor(d);
  out.resize(produced);
  return out;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void BM_LibdeflateInflateBaseline(benchmark::State& state) {
  std::string path = path_of(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = libdeflate_inflate_file(path);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel(SETS[state.range(0)]);
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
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
    benchmark::DoNotOptimize(text->view().data());
  }
  state.SetLabel(SETS[state.range(0)]);
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

// Each set: both baselines first, then the reader, so the ratios can be read off pairwise. Each
// is the best of the iterations: on a machine others load, page faults and lost caches only ever
// add time, and the best run of each is the one they disturbed least. Sets whose text is near
// glibc's largest mmap threshold (32 MiB) are better compared one benchmark at a time (above):
// here whichever of the three buffers ends on top of the heap is given back and faulted in again.
void BM_ReadSetXmlRatio(benchmark::State& state) {
  std::string path = path_of(static_cast<int>(state.range(0)));
  double libdeflate_ns = 1e300, zlib_ns = 1e300, read_ns = 1e300;
  for (auto _ : state) {
    auto t0 = thread_cpu_ns();
    auto fast = libdeflate_inflate_file(path);
    auto t1 = thread_cpu_ns();
    auto base = zlib_inflate_file(path);
    auto t2 = thread_cpu_ns();
    auto text = tavrin::als_presets::read_set_xml(path);
    auto t3 = thread_cpu_ns();
    benchmark::DoNotOptimize(fast.data());
    benchmark::DoNotOptimize(base.data());
    benchmark::DoNotOptimize(text);
    libdeflate_ns = std::min(libdeflate_ns, t1 - t0);
    zlib_ns = std::min(zlib_ns, t2 - t1);
    read_ns = std::min(read_ns, t3 - t2);
  }
  state.SetLabel(std::string(SETS[state.range(0)]) + " | load " + load_average());
  state.counters["ratio_vs_libdeflate"] = read_ns / libdeflate_ns;
  state.counters["ratio_vs_zlib"] = read_ns / zlib_ns;
}

// Reading the presets of a set's text beside reading the set itself (goal: no more costly).
void BM_ReadPresetsVsReadSet(benchmark::State& state) {
  std::string path = path_of(static_cast<int>(state.range(0)));
  std::string xml = tavrin::als_presets::read_set_xml(path).value().release();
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

BENCHMARK(BM_LibdeflateInflateBaseline)->DenseRange(0, GENERATED)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateBaseline)->DenseRange(0, GENERATED)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSetXml)->DenseRange(0, GENERATED)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSetXmlRatio)->DenseRange(0, GENERATED)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPresetsVsReadSet)->DenseRange(0, 2);

}  // namespace
