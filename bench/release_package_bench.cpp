// Release packages: `tavrin-cli invoke export_organizer_preview` of a package holding
// TAVRIN_BENCH_PACKAGE_MB of audio (default 1024, in 64 MB files) beside `cp` of the same files in
// the same run, with and without the data sync the package ends with; each row with its peak
// memory. TAVRIN_BENCH_PACKAGE_SPARSE=1 adds the 4 GiB limits on sparse sources: an entry of
// exactly 4,294,967,295 bytes is copied (and the central directory after it then lies past the
// 32-bit limit), one byte more is refused as an entry.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "program_runs.hpp"
#include "releases/package_zip.hpp"

namespace fs = std::filesystem;
using namespace tavrin::bench;

namespace {

struct Mixes {
  fs::path dir = fs::temp_directory_path() / ("tavrin-package-bench-" + std::to_string(::getpid()));
  std::vector<fs::path> files;
  Mixes() {
    const char* chosen = std::getenv("TAVRIN_BENCH_PACKAGE_MB");
    const uint64_t megabytes = chosen ? std::strtoull(chosen, nullptr, 10) : 1024;
    fs::create_directories(dir / "mixes");
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 13);
    for (uint64_t done = 0, n = 0; done < megabytes; done += 64, ++n) {
      files.push_back(dir / "mixes" / ("mix " + std::to_string(n) + ".wav"));
      std::ofstream out(files.back(), std::ios::binary);
      for (uint64_t mb = 0; mb < std::min<uint64_t>(64, megabytes - done); ++mb) {
        chunk[0] = char(n), chunk[1] = char(mb);
        out.write(chunk.data(), std::streamsize(chunk.size()));
      }
    }
    ::sync();
  }
  ~Mixes() { fs::remove_all(dir); }
  uint64_t bytes() const {
    uint64_t total = 0;
    for (const auto& file : files) total += fs::file_size(file);
    return total;
  }
};

const Mixes& mixes() {
  static const Mixes made;
  return made;
}

void BM_ExportPreviewPackage(benchmark::State& state) {
  const auto& m = mixes();
  nlohmann::json files = nlohmann::json::array();
  for (size_t i = 0; i < m.files.size(); ++i)
    files.push_back({{"sourcePath", m.files[i].string()}, {"outputName", std::to_string(i) + ".wav"}});
  const std::string args = nlohmann::json{{"outputPath", (m.dir / "Release.zip").string()},
                                          {"html", "<html>"},
                                          {"comments", ""},
                                          {"files", files}}
                               .dump();
  for (auto _ : state) {
    Run run = run_counted({(build_dir() / "tavrin-cli").string(), "invoke", "export_organizer_preview", args},
                          child_env(m.dir / "home"));
    report(state, run.seconds, run.peak_kb, run.out_bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * m.bytes()));
}

void copy_files(benchmark::State& state, bool sync) {
  const auto& m = mixes();
  for (auto _ : state) {
    fs::remove_all(m.dir / "copies");
    fs::create_directories(m.dir / "copies");
    std::vector<std::string> argv = {"/bin/cp"};
    for (const auto& file : m.files) argv.push_back(file.string());
    argv.push_back((m.dir / "copies").string());
    Run run = run_counted(argv, {});
    double seconds = run.seconds;
    if (sync) {
      const auto start = Clock::now();
      for (const auto& item : fs::directory_iterator(m.dir / "copies")) {
        int fd = ::open(item.path().c_str(), O_RDONLY);
        ::fdatasync(fd);
        ::close(fd);
      }
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    report(state, seconds, run.peak_kb, run.out_bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * m.bytes()));
}
void BM_CpBaseline(benchmark::State& state) { copy_files(state, false); }
void BM_CpThenDataSyncBaseline(benchmark::State& state) { copy_files(state, true); }

// The 4 GiB limit on sparse sources, in process.
void BM_SparseEntryLimits(benchmark::State& state) {
  namespace rp = tavrin::release_package;
  const char* wanted = std::getenv("TAVRIN_BENCH_PACKAGE_SPARSE");
  if (!wanted || std::string(wanted) != "1") {
    for (auto _ : state) state.SkipWithError("set TAVRIN_BENCH_PACKAGE_SPARSE=1 to write a 4 GiB package");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / ("tavrin-sparse-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const uint64_t sizes[2] = {rp::MAX_ZIP32, rp::MAX_ZIP32 + 1};
  for (auto _ : state) {
    for (uint64_t size : sizes) {
      const fs::path source = dir / "sparse.wav";
      { std::ofstream(source, std::ios::binary); }
      fs::resize_file(source, size);
      rp::ReleasePackage package;
      package.entries.push_back({"audio/sparse.wav", source, rp::EntryKind::Audio});
      auto written = rp::write_zip(dir / "big.zip", package);
      // The largest entry passes its own check and is copied whole, but then the central directory
      // starts past 32 bits; one byte more is refused as an entry before any data is written.
      const std::string expected = size == rp::MAX_ZIP32 ? "The release package exceeds the portable ZIP limit."
                                                         : "A release asset exceeds the 4 GB portable ZIP limit.";
      if (written || written.error() != expected) state.SkipWithError(written ? "written" : written.error().c_str());
      if (size == rp::MAX_ZIP32) state.counters["archive_bytes"] = double(fs::file_size(dir / "big.zip"));
      fs::remove(dir / "big.zip");
    }
  }
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_ExportPreviewPackage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpBaseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpThenDataSyncBaseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseEntryLimits)->Iterations(1)->Unit(benchmark::kSecond);
