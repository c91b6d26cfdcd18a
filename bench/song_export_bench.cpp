// Song export: planning the largest real sets beside the sum of the readers the plan is made of,
// and exporting mostly stored audio beside `cp` + `openssl sha256` of the same files. Sizes: TAVRIN_BENCH_EXPORT_MB
// (default 256; the figure the goal names is 2048). TAVRIN_BENCH_EXPORT_SPARSE_GB adds an export
// of sparse sources above 4 GiB, which exercises the ZIP64 fields.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sets/als_sound.hpp"
#include "sets/file_references.hpp"
#include "sets/set_rewrite.hpp"
#include "song_export/plan.hpp"
#include "song_export/song_export_commands.hpp"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

// Planning each candidate here keeps sets that cannot be planned out of the benchmarks, so they
// never time a failure. Fewer than `count` paths come back when fewer sets qualify.
std::vector<fs::path> largest_real_sets(size_t count) {
  std::vector<std::pair<uintmax_t, fs::path>> sets;
  for (const auto& entry : fs::recursive_directory_iterator(TAVRIN_TESTDATA_REAL))
    if (entry.is_regular_file() && entry.path().extension() == ".als" && song_export::plan({entry.path()}))
      sets.emplace_back(entry.file_size(), entry.path());
  // Sorting through reverse iterators puts the largest file first; sets of equal size are ordered
  // by path.
  std::sort(sets.rbegin(), sets.rend());
  std::vector<fs::path> out;
  for (size_t i = 0; i < std::min(count, sets.size()); ++i) out.push_back(sets[i].second);
  return out;
}

// The directory scan runs once, on the first call, and both real-set benchmarks then index the
// same list, so equal arguments name the same set in each.
const std::vector<fs::path>& bench_sets() {
  static const std::vector<fs::path> sets = largest_real_sets(3);
  return sets;
}

void BM_PlanRealSet(benchmark::State& state) {
  // `at` throws when fewer sets were found than the registered range asks for.
  const auto& set = bench_sets().at(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(song_export::plan({set}));
  state.SetLabel(set.filename().string());
}

// Baseline: the three readers a plan is built from, on the same set.
void BM_ReadersOfRealSet(benchmark::State& state) {
  const auto& set = bench_sets().at(size_t(state.range(0)));
  for (auto _ : state) {
    // The set is read again in every iteration, so its reading counts toward the baseline as well
    // as the two readers below.
    auto xml = organize_rewrite::read_set_for_rewrite(set);
    benchmark::DoNotOptimize(organize_projects::locate_file_refs(*xml));
    benchmark::DoNotOptimize(als_sound::read_set_sound(*xml));
  }
  state.SetLabel(set.filename().string());
}

struct AudioProject {
  fs::path root;
  fs::path set;
  std::vector<fs::path> files;
};

// A project of mostly stored audio (mp3) with one set naming every file.
AudioProject make_audio_project(const fs::path& where, uint64_t megabytes) {
  AudioProject p{where / "Bench Project", {}, {}};
  fs::create_directories(p.root / "Ableton Project Info");
  fs::create_directories(p.root / "Samples");
  std::vector<char> chunk(1 << 20);
  // The filler is computed from the index alone, so every run writes the same bytes.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 13);
  std::string refs;
  const uint64_t per_file = 64;
  // The last file takes the remainder: 256 MB gives four files of 64 MB, 100 MB gives one of 64
  // and one of 36, and 0 gives none.
  for (uint64_t done = 0, n = 0; done < megabytes; done += per_file, ++n) {
    // Every tenth file is a WAV. The default 256 MB makes only mp3 files, while 2048 MB makes 32
    // files, of which numbers 9, 19 and 29 are WAVs.
    fs::path file = p.root / "Samples" / ("take " + std::to_string(n) + (n % 10 == 9 ? ".wav" : ".mp3"));
    std::ofstream out(file, std::ios::binary);
    for (uint64_t m = 0; m < std::min(per_file, megabytes - done); ++m) {
      // Only the first byte tells one MiB block from the next. The count restarts with each file,
      // so files of equal size have equal contents.
      chunk[0] = char(m);
      out.write(chunk.data(), std::streamsize(chunk.size()));
    }
    p.files.push_back(file);
    std::string rel = "Samples/" + file.filename().string();
    refs += "<AudioClip><SampleRef><FileRef><RelativePathType Value=\"3\" /><RelativePath Value=\"" + rel +
            "\" /><Path Value=\"" + file.string() + "\" /></FileRef></SampleRef></AudioClip>";
  }
  std::string xml = "<?xml version=\"1.0\"?><Ableton><LiveSet><Tracks><AudioTrack>" + refs +
                    "</AudioTrack></Tracks></LiveSet></Ableton>";
  p.set = p.root / "Bench.als";
  // A set is gzip-compressed XML. `gzclose` writes out what is still buffered, so it has to run
  // before anything reads the file.
  gzFile gz = gzopen(p.set.c_str(), "wb");
  gzwrite(gz, xml.data(), unsigned(xml.size()));
  gzclose(gz);
  return p;
}

// The fallback applies only when the variable is unset; text without leading digits gives 0.
uint64_t env_number(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

// The process id in the folder name keeps runs at the same time apart. `bytes` counts the audio
// alone, not the set.
struct ExportFixture {
  fs::path dir = fs::temp_directory_path() / ("tavrin-export-bench-" + std::to_string(::getpid()));
  AudioProject project;
  uint64_t bytes = 0;
  ExportFixture() {
    project = make_audio_project(dir, env_number("TAVRIN_BENCH_EXPORT_MB", 256));
    for (const auto& f : project.files) bytes += fs::file_size(f);
  }
  // This also removes the zip and the baseline's copy, since both are written under `dir`.
  ~ExportFixture() { fs::remove_all(dir); }
};

// Built on first use, so a run filtered to other benchmarks writes no audio.
ExportFixture& fixture() {
  static ExportFixture f;
  return f;
}

// Baseline: what a shell user would run for the same guarantee, `cp` of the same files (through
// the same page cache) flushed to disk, and `openssl sha256` of them; its wall time in seconds.
double cp_and_sha256_seconds(ExportFixture& f) {
  const fs::path target = f.dir / "copy";
  // Dropping the previous copy makes each run write into an empty folder.
  fs::remove_all(target);
  fs::create_directories(target);
  std::string files;
  // The quotes are needed because the project folder and the file names contain spaces.
  for (const auto& file : f.project.files) files += " '" + file.string() + "'";
  std::string command = "cp" + files + " '" + target.string() + "/' && sync -f '" + target.string() +
                        "' && openssl sha256" + files + " > /dev/null";
  // The clock starts after the cleanup, so only the shell command is timed. Its parts are joined
  // by `&&`, so a failure in one gives -1.
  auto started = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_ExportAudio(benchmark::State& state) {
  auto& f = fixture();
  const fs::path zip = f.dir / "out.zip";
  // Measured once, before the timed loop, so it does not count toward the export's time.
  const double baseline = cp_and_sha256_seconds(f);
  double spent = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    auto result = song_export::export_song({f.project.set.string()}, zip.string(), false);
    // The sum is kept by hand for the ratio below: a baseline of 2 s against three exports taking
    // 6 s together gives 2 / (6 / 3) = 1.0.
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result) state.SkipWithError(result.error().c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.bytes));
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports `ru_maxrss` in KiB. It is the peak of the whole process so far, so benchmarks
  // run earlier can raise it.
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
  state.counters["baseline_s"] = baseline;
  // Goal: at least 0.8 (the export as fast as 0.8 times cp + sha256 of the same files).
  state.counters["ratio_vs_cp_sha256"] = spent > 0 ? baseline / (spent / double(state.iterations())) : 0;
}

void BM_CpAndSha256SameFiles(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (cp_and_sha256_seconds(f) < 0) state.SkipWithError("cp or openssl failed");
  // The same byte count as the export's makes the two throughput figures comparable.
  state.SetBytesProcessed(int64_t(state.iterations() * f.bytes));
}

// Above 4 GiB of (sparse) sources, only when asked: ZIP64 sizes and offsets for real.
void BM_ExportSparseAbove4GiB(benchmark::State& state) {
  const uint64_t gib = env_number("TAVRIN_BENCH_EXPORT_SPARSE_GB", 0);
  if (gib == 0) {
    state.SkipWithError("set TAVRIN_BENCH_EXPORT_SPARSE_GB (for example 5) to run");
    for (auto _ : state) {
    }
    return;
  }
  fs::path dir = fs::temp_directory_path() / ("tavrin-sparse-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "P" / "Ableton Project Info");
  fs::path big = dir / "P" / "big.mp3";
  { std::ofstream(big).put('x'); }
  // Growing the one-byte file leaves a hole that takes almost no disk space where the file system
  // supports it. With 5, the size is 5 << 30 = 5,368,709,120 bytes, beyond what 32-bit fields can
  // hold.
  fs::resize_file(big, gib << 30);
  std::string xml = "<?xml version=\"1.0\"?><Ableton><LiveSet><Tracks><AudioTrack><AudioClip><SampleRef><FileRef>"
                    "<RelativePathType Value=\"3\" /><RelativePath Value=\"big.mp3\" /><Path Value=\"" +
                    big.string() + "\" /></FileRef></SampleRef></AudioClip></AudioTrack></Tracks></LiveSet></Ableton>";
  gzFile gz = gzopen((dir / "P" / "S.als").c_str(), "wb");
  gzwrite(gz, xml.data(), unsigned(xml.size()));
  gzclose(gz);
  for (auto _ : state) {
    auto result = song_export::export_song({(dir / "P" / "S.als").string()}, (dir / "out.zip").string(), false);
    if (!result) state.SkipWithError(result.error().c_str());
  }
  // Counts the full nominal size, hole included.
  state.SetBytesProcessed(int64_t(state.iterations() * (gib << 30)));
  fs::remove_all(dir);
}

}  // namespace

// `DenseRange` includes both ends, so 0 to 2 matches the three sets asked for in `bench_sets`;
// change them together.
BENCHMARK(BM_PlanRealSet)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadersOfRealSet)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// A fixed count stops the library from repeating this disk-heavy work until its minimum time is
// reached.
BENCHMARK(BM_ExportAudio)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpAndSha256SameFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportSparseAbove4GiB)->Unit(benchmark::kMillisecond)->Iterations(1);
