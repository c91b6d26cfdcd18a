// Preparing a ten-track release for its share link (`share_prepare` through tavrin-cli built with
// the fake share service's address: ten listening copies, a new share, ten uploads) beside bare
// `lame -b 320` of the same ten WAVs one after another. The copies dominate, so the goal is a
// ratio of at least 0.85 (lame time / prepare time). TAVRIN_BENCH_SHARE_SECONDS sets each
// track's length (default 240). Starts the fake on its fixed port unless one answers there.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "program_runs.hpp"

namespace fs = std::filesystem;
using namespace tavrin::bench;

namespace {

constexpr int TRACKS = 10;

void put(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A chord with a slow tremolo, different per track so every copy is its own file.
void write_track(const fs::path& path, int track, int seconds) {
  constexpr int RATE = 44100;
  const uint32_t frames = RATE * static_cast<uint32_t>(seconds);
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  put(out, 36 + frames * 4, 4);
  out.write("WAVEfmt ", 8);
  put(out, 16, 4), put(out, 1, 2), put(out, 2, 2), put(out, RATE, 4), put(out, RATE * 4, 4), put(out, 4, 2);
  put(out, 16, 2);
  out.write("data", 4);
  put(out, frames * 4, 4);
  std::vector<char> block;
  block.reserve(1 << 20);
  const double root = 110.0 * (1 + track * 0.07);
  for (uint32_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / RATE;
    double v = 0;
    for (double ratio : {1.0, 1.25, 1.5, 2.0}) v += std::sin(2 * std::numbers::pi * root * ratio * t) * 0.12;
    v *= 0.75 + 0.25 * std::sin(2 * std::numbers::pi * 0.5 * t);
    const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    for (int c = 0; c < 2; ++c) {
      block.push_back(static_cast<char>(s & 0xFF));
      block.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    if (block.size() >= (1 << 20)) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

bool fake_answers() {
  return std::system("/usr/bin/curl -sf -X POST http://127.0.0.1:47811/__fake/reset >/dev/null 2>&1") == 0;
}

struct Inputs {
  fs::path dir = fs::temp_directory_path() / ("tavrin-share-bench-" + std::to_string(::getpid()));
  std::vector<fs::path> tracks;
  pid_t fake = 0;
  Inputs() {
    const char* chosen = std::getenv("TAVRIN_BENCH_SHARE_SECONDS");
    const int seconds = chosen ? std::atoi(chosen) : 240;
    fs::create_directories(dir);
    for (int i = 0; i < TRACKS; ++i) {
      tracks.push_back(dir / ("track-" + std::to_string(i) + ".wav"));
      write_track(tracks.back(), i, seconds);
    }
    if (!fake_answers()) {
      fake = ::fork();
      if (fake == 0) {
        const std::string script = std::string(TAVRIN_SOURCE_DIR) + "/tests/fakes/share_service.py";
        ::execl("/usr/bin/python3", "python3", script.c_str(), "--port", "47811", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (int i = 0; i < 100 && !fake_answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Inputs() {
    if (fake > 0) {
      ::kill(fake, SIGTERM);
      ::waitpid(fake, nullptr, 0);
    }
    fs::remove_all(dir);
  }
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
