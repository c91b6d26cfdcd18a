/*
 * Builds the filter taps once, then slides them over a per-channel history, moving on by the
 * factor for each output frame. Frames still needed by later outputs stay in the history between
 * pushes, so how the input is split does not change the result. Call finish once, after the last
 * push.
 */
#include "releases/decimator.hpp"

#include <cmath>
#include <numbers>

namespace tavrin::release_package {

Decimator::Decimator(std::size_t factor, std::size_t channels) : factor_(factor), channels_(channels) {
  // The odd count puts one tap exactly at the centre: factor 2 gives 257 taps with the centre at
  // 128.
  const std::size_t count = 128 * factor + 1;
  // For 96 kHz halved this is 0.23, or 22.08 kHz, just below the 24 kHz limit of the 48 kHz
  // output.
  const double cutoff = 0.46 / static_cast<double>(factor);  // cycles per input sample
  const double centre = 64.0 * static_cast<double>(factor);
  const double pi = std::numbers::pi;
  std::vector<double> coefficients(count);
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double m = static_cast<double>(i) - centre;
    // At the centre the formula would be 0 / 0, so its limit is used.
    const double sinc = m == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * m) / (pi * m);
    const double phase = static_cast<double>(i) / static_cast<double>(count - 1);
    const double window = 0.42 - 0.5 * std::cos(2 * pi * phase) + 0.08 * std::cos(4 * pi * phase);
    coefficients[i] = sinc * window;
    sum += coefficients[i];
  }
  taps_.reserve(count);
  for (double coefficient : coefficients) taps_.push_back(static_cast<float>(coefficient / sum));
  // These zeros put the first input frame under the centre tap, so the filter adds no delay.
  history_.assign(channels, std::vector<float>(64 * factor, 0.0f));
}

void Decimator::push(std::span<const float> samples, std::vector<float>& out) {
  const std::size_t frames = samples.size() / channels_;
  for (std::size_t frame = 0; frame < frames; ++frame)
    for (std::size_t channel = 0; channel < channels_; ++channel)
      history_[channel].push_back(samples[frame * channels_ + channel]);

  const std::size_t count = taps_.size();
  const std::size_t held = history_[0].size();
  // With 257 taps and factor 2, 256 held frames give no output, 257 give one and 259 give two.
  const std::size_t outputs = held >= count ? (held - count) / factor_ + 1 : 0;
  const std::size_t first = out.size();
  out.resize(first + outputs * channels_);
  for (std::size_t channel = 0; channel < channels_; ++channel) {
    const float* history = history_[channel].data();
    // Eight outputs at a time, each summed in 32 bits in ascending tap order exactly as one at a
    // time would; the eight independent sums keep the processor busy.
    constexpr std::size_t BLOCK = 8;
    std::size_t o = 0;
    for (; o + BLOCK <= outputs; o += BLOCK) {
      float acc[BLOCK] = {};
      for (std::size_t j = 0; j < count; ++j) {
        const float tap = taps_[j];
        for (std::size_t k = 0; k < BLOCK; ++k) acc[k] += history[(o + k) * factor_ + j] * tap;
      }
      for (std::size_t k = 0; k < BLOCK; ++k) out[first + (o + k) * channels_ + channel] = acc[k];
    }
    for (; o < outputs; ++o) {
      float acc = 0.0f;
      for (std::size_t j = 0; j < count; ++j) acc += history[o * factor_ + j] * taps_[j];
      out[first + o * channels_ + channel] = acc;
    }
  }
  // The next output starts here, so earlier frames are done with.
  const std::size_t start = outputs * factor_;
  for (auto& history : history_) history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(start));
}

void Decimator::finish(std::vector<float>& out) {
  // Half a filter length brings the last input frame to the centre tap. Three frames at factor 2
  // make 128 + 3 + 128 = 259 held, hence two outputs.
  const std::vector<float> silence(taps_.size() / 2 * channels_, 0.0f);
  push(silence, out);
}

}  // namespace tavrin::release_package
