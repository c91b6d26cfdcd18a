// Preparing a ten-track release for its share link (`share_prepare` through tavrin-cli-fake-share
// against the fake share service: ten listening copies, a new share, ten uploads) beside bare
// `lame -b 320` of the same ten WAVs one after another. The copies dominate, so the goal is a
// ratio of at least 0.85 (lame time / prepare time). TAVRIN_BENCH_SHARE_SECONDS sets each
// track's length (default 240). Starts a fake of its own on a free port.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "fakes/fake_share_process.hpp"
#include "program_runs.hpp"
#include "stereo_wav.hpp"

namespace fs = std::filesystem;
using namespace tavrin::bench;

namespace {

constexpr int TRACKS = 10;

// A chord with a slow tremolo, different per track so every copy is its own file.
void write_track(const fs::path& path, int track, int seconds) {
  const double root = 110.0 * (1 + track * 0.07);
  write_stereo_wav(path, 44100, seconds, [root](double t) {
    double v = 0;
    for (double ratio : {1.0, 1.25, 1.5, 2.0}) v += std::sin(2 * std::numbers::pi * root * ratio * t) * 0.12;
    v *= 0.75 + 0.25 * std::sin(2 * std::numbers::pi * 0.5 * t);
    return std::pair{v, v};
  });
}

struct Inputs {
  fs::path dir = fs::temp_directory_path() / ("tavrin-share-bench-" + std::to_string(::getpid()));
  std::vector<fs::path> tracks;
  tavrin::test::FakeShareProcess fake{std::string(TAVRIN_SOURCE_DIR) + "/tests/fakes/share_service.py"};
  Inputs() {
    const char* chosen = std::getenv("TAVRIN_BENCH_SHARE_SECONDS");
    const int seconds = chosen ? std::atoi(chosen) : 240;
    fs::create_directories(dir);
    for (int i = 0; i < TRACKS; ++i) {
      tracks.push_back(dir / ("track-" + std::to_string(i) + ".wav"));
      write_track(tracks.back(), i, seconds);
    }
  }
  ~Inputs() { fs::remove_all(dir); }
  std::string files_json() const {
    std::string out = "[";
    for (int i = 0; i < TRACKS; ++i)
      out += (i ? "," : "") + std::string(R"({"sourcePath":")") + tracks[i].string() + R"(","outputName":"0)" +
             std::to_string(i) + R"( Track.mp3"})";
    return out + "]";
  }
};

const Inputs& inputs() {
  static const Inputs made;
  return made;
}

void BM_SharePrepareTenTracks(benchmark::State& state) {
  const auto& in = inputs();
  const std::string cli = (build_dir() / "tests" / "tavrin-cli-fake-share").string();
  int round = 0;
  for (auto _ : state) {
    const fs::path home = in.dir / ("home-" + std::to_string(round++));
    auto env = child_env(home);
    env.push_back("TAVRIN_TEST_SHARE_BASE=" + in.fake.base());
    run_counted({cli, "invoke", "save_organizer_project", R"({"project":{"id":"r","created_at_ms":1,"updated_at_ms":2}})"}, env);
    Run run = run_counted({cli, "invoke", "share_prepare", R"({"projectId":"r","files":)" + in.files_json() + R"(,"cover":null})"},
                          env);
    report(state, run.seconds, run.peak_kb, run.out_bytes);
    fs::remove_all(home);
  }
}

void BM_LameBaselineTenTracks(benchmark::State& state) {
  const auto& in = inputs();
  for (auto _ : state) {
    double seconds = 0;
    long peak = 0;
    for (int i = 0; i < TRACKS; ++i) {
      Run run = run_counted({"/usr/bin/lame", "--quiet", "-b", "320", in.tracks[i].string(), (in.dir / "lame.mp3").string()},
                            child_env(in.dir / "lame-home"));
      seconds += run.seconds;
      peak = std::max(peak, run.peak_kb);
    }
    report(state, seconds, peak, 0);
  }
}

}  // namespace

BENCHMARK(BM_SharePrepareTenTracks)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LameBaselineTenTracks)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
