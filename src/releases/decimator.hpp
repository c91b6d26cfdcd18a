// The low-pass decimating filter of a listening copy: 88.2/96 kHz sources are halved and
// 176.4/192 kHz quartered. A Blackman-windowed sinc of 128 × factor + 1 taps, normalised to unit
// gain, centred on every kept input frame: L input frames give ⌈L / factor⌉ output frames.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tavrin::release_package {

class Decimator {
 public:
  Decimator(std::size_t factor, std::size_t channels);

  // Appends the filtered, decimated frames of interleaved input (a trailing partial frame is
  // ignored) to `out`, interleaved the same way.
  void push(std::span<const float> samples, std::vector<float>& out);
  // The tail: the frames still held back, flushed with silence.
  void finish(std::vector<float>& out);

  const std::vector<float>& taps() const { return taps_; }

 private:
  std::size_t factor_;
  std::size_t channels_;
  std::vector<float> taps_;
  std::vector<std::vector<float>> history_;  // one per channel
};

}  // namespace tavrin::release_package
