// Generated input for the audio benchmarks: a 16-bit stereo PCM WAV written in 1 MiB blocks, so
// minutes of audio never sit in memory at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace tavrin::bench {

// `sample(t)` gives the left and right values (-1..1) at `t` seconds; they are clipped.
template <class Sample>
void write_stereo_wav(const std::filesystem::path& path, int rate, int seconds, Sample&& sample) {
  const uint32_t frames = static_cast<uint32_t>(rate) * static_cast<uint32_t>(seconds);
  std::ofstream out(path, std::ios::binary);
  auto put = [&out](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  out.write("RIFF", 4);
  put(36 + frames * 4, 4);
  out.write("WAVEfmt ", 8);
  put(16, 4), put(1, 2), put(2, 2), put(static_cast<uint32_t>(rate), 4), put(static_cast<uint32_t>(rate) * 4, 4);
  put(4, 2), put(16, 2);
  out.write("data", 4);
  put(frames * 4, 4);
  std::vector<char> block;
  block.reserve(1 << 20);
  for (uint32_t f = 0; f < frames; ++f) {
    const auto [left, right] = sample(static_cast<double>(f) / rate);
    for (double v : {left, right}) {
      const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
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

}  // namespace tavrin::bench
