// Reading a mix's audio: `read_organizer_audio` of a 200 MB WAV through `tavrin-cli` and door 2
// (`tavrin_studio --serve`), beside `cat` of the same file in the same run. Counters: bytes
// received and peak resident memory (kB) of the process that read the file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "program_runs.hpp"

namespace fs = std::filesystem;
using namespace tavrin::bench;

namespace {

// At 4 bytes a frame this is 50,000,000 whole frames, about 17 minutes at 48 kHz, and it fits the
// 32-bit sizes of a WAV header.
constexpr uint32_t AUDIO_BYTES = 200u * 1000 * 1000;

struct AudioHome {
  fs::path home;
  fs::path wav;
};

// Bytes go out in the machine's own order, which is the order WAV wants on a little-endian host.
void put_u32(std::ofstream& out, uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
void put_u16(std::ofstream& out, uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); }

// Built on the first call and kept for the process, so the three benchmarks read the same file and
// none times its making.
const AudioHome& audio_home() {
  static const AudioHome made = [] {
    AudioHome home;
    home.home = fs::temp_directory_path() / ("tavrin-audio-bench-" + std::to_string(::getpid()));
    fs::create_directories(home.home / "data" / "com.vantor.tavrin-studio");
    home.wav = home.home / "mix.wav";
    std::ofstream out(home.wav, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    put_u32(out, 36 + AUDIO_BYTES);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 2);
    put_u32(out, 48'000);
    put_u32(out, 48'000 * 4);
    put_u16(out, 4);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, AUDIO_BYTES);
    std::string block(1 << 20, '\0');
    uint32_t state = 12345;
    // The unsigned product wraps by design; the top byte is taken because the low bits of such a
    // generator repeat quickly. The fixed seed gives the same bytes every run.
    for (auto& b : block) b = char((state = state * 1103515245u + 12345u) >> 24);
    // 190 full blocks of 1,048,576 bytes leave 770,560 for the last write, which the min cuts to
    // size.
    for (uint32_t written = 0; written < AUDIO_BYTES; written += uint32_t(block.size()))
      out.write(block.data(), std::streamsize(std::min<uint32_t>(uint32_t(block.size()), AUDIO_BYTES - written)));
    // atexit takes a plain function pointer, so the lambda can't capture the folder and builds its
    // path again from the same pid.
    std::atexit(
        [] { fs::remove_all(fs::temp_directory_path() / ("tavrin-audio-bench-" + std::to_string(::getpid()))); });
    return home;
  }();
  return made;
}

void BM_Cat(benchmark::State& state) {
  const auto& home = audio_home();
  for (auto _ : state) {
    auto run = run_counted({"/usr/bin/cat", home.wav.string()}, child_env(home.home));
    report(state, run.seconds, run.peak_kb, run.out_bytes);
  }
}

void BM_Cli(benchmark::State& state) {
  const auto& home = audio_home();
  const auto args = nlohmann::json{{"path", home.wav.string()}}.dump();
  for (auto _ : state) {
    auto run = run_counted({(build_dir() / "tavrin-cli").string(), "invoke", "read_organizer_audio", args},
                           child_env(home.home));
    report(state, run.seconds, run.peak_kb, run.out_bytes);
  }
}

void BM_Door2(benchmark::State& state) {
  const auto& home = audio_home();
  // Made before the loop, so one served program answers all iterations and its construction stays
  // out of the measured seconds, unlike the process run per iteration in BM_Cli.
  ServedProgram program(home.home);
  const auto args = nlohmann::json{{"path", home.wav.string()}}.dump();
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto bytes = program.post("read_organizer_audio", args);
    report(state, std::chrono::duration<double>(Clock::now() - start).count(), program.peak_kb(), bytes);
  }
}

BENCHMARK(BM_Cat)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cli)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Door2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
