// MP3 listening copies through `tavrin-cli listening-copy` beside bare `lame -b 320` of the same
// 5-minute 44.1 kHz stereo WAV of program-like material (chords, a bass line, noise hats), plus a
// 96 kHz WAV (decimation) and a FLAC source; each row with its peak memory.
// TAVRIN_BENCH_COPY_SECONDS sets the length (default 300).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>

#include "program_runs.hpp"
#include "stereo_wav.hpp"

namespace fs = std::filesystem;
using namespace tavrin::bench;

namespace {

// Four bars a loop: a minor chord progression, a bass line and filtered noise on the off-beats.
void write_program_wav(const fs::path& path, int rate, int seconds) {
  // One row per bar, in Hz. Column 0 also sets the bass, which plays an octave lower: 220 Hz gives
  // 110 Hz.
  const double chords[4][3] = {{220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}, {164.8, 207.7, 246.9}};
  const double beat = 0.5;  // 120 bpm
  // The fixed seed makes the noise repeat from run to run, so encoders get the same material each
  // time.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 1);
  double hat = 0;
  write_stereo_wav(path, rate, seconds, [&](double t) {
    // A bar lasts 2 s, so t = 7 gives bar 3 and t = 9 wraps round to bar 0.
    const int bar = static_cast<int>(t / (4 * beat)) % 4;
    const double in_beat = std::fmod(t, beat) / beat;
    double left = 0, right = 0;
    for (int n = 0; n < 3; ++n) {
      const double tone = std::sin(2 * std::numbers::pi * chords[bar][n] * t) * 0.12;
      // The outer chord notes are weighted differently per side, so the channels are not
      // identical. The chord peaks at 0.12 + 0.12 + 0.072 = 0.312, which with the 0.25 bass stays
      // well below 1.
      left += tone * (n == 2 ? 0.6 : 1.0);
      right += tone * (n == 0 ? 0.6 : 1.0);
    }
    const double bass = std::sin(2 * std::numbers::pi * chords[bar][0] / 2 * t) * 0.25 * std::exp(-3 * in_beat);
    // The smoothed noise carries over from sample to sample, so it is updated even while the hat
    // is silent. The hat sounds for 50 ms, starting 250 ms into each beat.
    hat = 0.7 * hat + 0.3 * noise(random);
    const double hats = (in_beat > 0.5 && in_beat < 0.6) ? (noise(random) - hat) * 0.08 : 0;
    left += bass + hats;
    right += bass - hats * 0.5;
    return std::pair{left, right};
  });
}

struct Inputs {
  // Must stay the first member: the paths below are initialised from it in declaration order. The
  // process id keeps simultaneous runs apart.
  fs::path dir = fs::temp_directory_path() / ("tavrin-copy-bench-" + std::to_string(::getpid()));
  fs::path wav44 = dir / "mix-44k.wav";
  fs::path wav96 = dir / "mix-96k.wav";
  fs::path flac = dir / "mix-44k.flac";
  Inputs() {
    const char* chosen = std::getenv("TAVRIN_BENCH_COPY_SECONDS");
    const int seconds = chosen ? std::atoi(chosen) : 300;
    fs::create_directories(dir);
    write_program_wav(wav44, 44100, seconds);
    write_program_wav(wav96, 96000, seconds);
    // Encodes the finished 44.1 kHz WAV, so it has to come after that file is written.
    run_counted({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", wav44.string(), flac.string()}, {});
  }
  ~Inputs() { fs::remove_all(dir); }
};

// The sources are built once, on the first call, and removed with the outputs at program exit.
const Inputs& inputs() {
  static const Inputs made;
  return made;
}

// The output path must be the last element of argv, because its size is read from there after the
// runs.
void copy_row(benchmark::State& state, std::vector<std::string> argv, const fs::path& source) {
  for (auto _ : state) {
    Run run = run_counted(argv, child_env(inputs().dir / "home"));
    report(state, run.seconds, run.peak_kb, run.out_bytes);
  }
  state.counters["source_MB"] = double(fs::file_size(source)) / 1e6;
  // At 320 kbit/s, 300 s comes to about 12 MB.
  state.counters["output_MB"] = double(fs::file_size(argv.back())) / 1e6;
}

void BM_ListeningCopyWav44(benchmark::State& state) {
  const auto& in = inputs();
  copy_row(state, {(build_dir() / "tavrin-cli").string(), "listening-copy", in.wav44.string(), (in.dir / "a.mp3").string()},
           in.wav44);
}
void BM_LameBaselineWav44(benchmark::State& state) {
  const auto& in = inputs();
  copy_row(state, {"/usr/bin/lame", "--quiet", "-b", "320", in.wav44.string(), (in.dir / "b.mp3").string()}, in.wav44);
}
void BM_ListeningCopyWav96(benchmark::State& state) {
  const auto& in = inputs();
  copy_row(state, {(build_dir() / "tavrin-cli").string(), "listening-copy", in.wav96.string(), (in.dir / "c.mp3").string()},
           in.wav96);
}
void BM_ListeningCopyFlac(benchmark::State& state) {
  const auto& in = inputs();
  copy_row(state, {(build_dir() / "tavrin-cli").string(), "listening-copy", in.flac.string(), (in.dir / "d.mp3").string()},
           in.flac);
}

}  // namespace

// Manual time makes the row show the child's measured seconds rather than the loop's own clock,
// and the fixed count limits it to three encodes.
BENCHMARK(BM_ListeningCopyWav44)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LameBaselineWav44)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListeningCopyWav96)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListeningCopyFlac)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
