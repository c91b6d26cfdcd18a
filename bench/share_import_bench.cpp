// Importing a share bundle: `tavrin-cli invoke import_shared_release` of a package holding
// TAVRIN_BENCH_IMPORT_MB of audio (default 1024, in four tracks) beside `unzip` of the same bundle
// in the same run, each with its peak memory (which must not grow with the bundle).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "program_runs.hpp"
#include "releases/package_zip.hpp"

namespace fs = std::filesystem;
using namespace tavrin::bench;
using nlohmann::json;

namespace {

// Builds one bundle on first use and lets both benchmarks read it, so the import and the plain
// unzip work on identical bytes. The bundle's constructor writes WAV files, packs them with a
// manifest into a zip and drops the sources, leaving the zip as the input. Each iteration then
// clears its own output folder, runs one child process and hands that run's time and peak to the
// report. Both rates are based on the audio bytes packed.
constexpr int TRACKS = 4;

struct Bundle {
  // Declared before `zip`, which is built from it; members initialise in declaration order. The
  // process id keeps simultaneous runs apart.
  fs::path dir = fs::temp_directory_path() / ("tavrin-import-bench-" + std::to_string(::getpid()));
  fs::path zip = dir / "Night Drive.zip";
  uint64_t audio_bytes = 0;
  Bundle() {
    const char* chosen = std::getenv("TAVRIN_BENCH_IMPORT_MB");
    const uint64_t megabytes = chosen ? std::strtoull(chosen, nullptr, 10) : 1024;
    fs::create_directories(dir / "mixes");
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 13);
    namespace rp = tavrin::release_package;
    rp::ReleasePackage package;
    json tracks = json::array();
    for (int n = 0; n < TRACKS; ++n) {
      const fs::path file = dir / "mixes" / ("mix " + std::to_string(n) + ".wav");
      std::ofstream out(file, std::ios::binary);
      // Whole mebibytes per track: 1024 gives 256 each, while 1023 gives 255 each, 1020 in all.
      // `audio_bytes` therefore adds up the real file sizes instead of using the requested figure.
      for (uint64_t mb = 0; mb < megabytes / TRACKS; ++mb) {
        // Stamps track and position into the chunk so that blocks differ. The second byte wraps
        // after 256 chunks, just enough for the default length.
        chunk[0] = char(n), chunk[1] = char(mb);
        out.write(chunk.data(), std::streamsize(chunk.size()));
      }
      out.close();
      audio_bytes += fs::file_size(file);
      // The manifest's `audioAsset` and the zip entry share this string, `audio/01.wav` for track
      // 0.
      const std::string asset = "audio/0" + std::to_string(n + 1) + ".wav";
      package.entries.push_back({asset, file, rp::EntryKind::Audio});
      tracks.push_back({{"sourceTrackId", "t" + std::to_string(n)},
                        {"title", "Track " + std::to_string(n + 1)},
                        {"comment", ""},
                        {"audioAsset", asset},
                        {"sourceBounceId", "b" + std::to_string(n)},
                        {"bounce", {{"id", "b" + std::to_string(n)}, {"fileName", "mix.wav"}, {"added_at_ms", 1}}}});
    }
    const json manifest = {{"formatVersion", 1}, {"shareId", "bench"}, {"sourceProjectId", "r"},
                           {"sourceProducer", nullptr}, {"name", "Night Drive"}, {"artist", ""},
                           {"releaseDate", ""}, {"notes", ""}, {"releaseType", "ep"},
                           {"coverAsset", nullptr}, {"tracks", tracks}};
    package.entries.insert(package.entries.begin(), {"manifest.json", manifest.dump(), rp::EntryKind::Manifest});
    if (auto written = rp::write_zip(zip, package); !written) throw std::runtime_error(written.error());
    // Only after `write_zip`, since the entries name these files by path.
    fs::remove_all(dir / "mixes");
    ::sync();
  }
  ~Bundle() { fs::remove_all(dir); }
};

const Bundle& bundle() {
  static const Bundle made;
  return made;
}

void BM_ImportSharedRelease(benchmark::State& state) {
  const auto& b = bundle();
  const std::string args = json{{"zipPath", b.zip.string()}}.dump();
  for (auto _ : state) {
    // An empty home each round, so no import meets the release left by the one before.
    fs::remove_all(b.dir / "home");
    Run run = run_counted({(build_dir() / "tavrin-cli").string(), "invoke", "import_shared_release", args},
                          child_env(b.dir / "home"));
    // A refusal prints one short line; the imported release is a long JSON reply.
    if (run.out_bytes < 200) state.SkipWithError("the import failed");
    report(state, run.seconds, run.peak_kb, run.out_bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * b.audio_bytes));
}

void BM_UnzipBaseline(benchmark::State& state) {
  const auto& b = bundle();
  for (auto _ : state) {
    // unzip asks before overwriting existing files, so its target has to be gone.
    fs::remove_all(b.dir / "unzipped");
    Run run = run_counted({"/usr/bin/unzip", "-q", b.zip.string(), "-d", (b.dir / "unzipped").string()}, {});
    report(state, run.seconds, run.peak_kb, run.out_bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * b.audio_bytes));
}

}  // namespace

BENCHMARK(BM_ImportSharedRelease)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipBaseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
