// Normalising control-surface messages sits on the capture hot path. Each run parses a realistic
// mix of event lines and normalises them, timing both phases on the same input so the cost of
// normalising is reported as a ratio to the cost of parsing alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/event_normalizer.hpp"
#include "capture/telemetry_event.hpp"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string heartbeat(uint64_t t) {
  return fmt::format(
      R"({{"protocol":"tavrin.protocol.v1","source":"control_surface","event_type":"heartbeat","timestamp_ms":{},)"
      R"("payload":{{"bridge_version":"1.4.2","ableton_version":"12.1.5","uptime_s":{}}}}})",
      t, t / 1000);
}

std::string parameter_change(uint64_t t, int i) {
  return fmt::format(
      R"({{"protocol":"tavrin.protocol.v1","source":"control_surface","event_type":"device_parameter_changed",)"
      R"("timestamp_ms":{},"track_name":"Bass {}","track_id":"track-{}","device_name":"Operator","device_id":"dev-{}",)"
      R"("parameter_name":"Filter Freq","parameter_value":{},"previous_parameter_value":{},)"
      R"("payload":{{"value_percent":{},"previous_value_percent":{},"display_value":"{} Hz",)"
      R"("previous_display_value":"{} Hz","is_quantized":0,"playing":1,"observed_arrangement_beats":{}}}}})",
      t, i % 8, i % 8, i % 5, 0.25 + i * 0.001, 0.24 + i * 0.001, 25.0 + i % 50, 24.0 + i % 50, 800 + i,
      790 + i, 64.0 + i);
}

// A tempo change whose payload arrives as text holding an object.
std::string tempo_change(uint64_t t, int i) {
  return fmt::format(
      R"({{"protocol":"tavrin.v1","source":"control_surface","event_type":"tempo_changed","timestamp_ms":{},)"
      R"("payload":"{{\"tempo\":{},\"previous_tempo\":120.0,\"project_path\":\"/home/p/Music/Song Project/Song.als\"}}"}})",
      t, 120 + i % 20);
}

// A set snapshot of several KB: every track with its devices.
std::string snapshot(uint64_t t) {
  json tracks = json::array();
  for (int track = 0; track < 16; ++track) {
    json devices = json::array();
    for (int device = 0; device < 3; ++device)
      devices.push_back({{"name", fmt::format("Device {}", device)},
                         {"class_name", "PluginDevice"},
                         {"is_active", true},
                         {"parameters", {{"Dry/Wet", 0.5}, {"Gain", -3.5}, {"Frequency", 1200.0}}}});
    tracks.push_back({{"name", fmt::format("Track {}", track)},
                      {"id", fmt::format("track-{}", track)},
                      {"type", track % 2 ? "audio" : "midi"},
                      {"mute", false},
                      {"solo", false},
                      {"volume", 0.85},
                      {"pan", 0.0},
                      {"devices", devices}});
  }
  json message = {{"protocol", "tavrin.protocol.v1"},
                  {"source", "control_surface"},
                  {"event_type", "live_set_snapshot"},
                  {"timestamp_ms", t},
                  {"project_path", "/home/p/Music/Song Project/Song.als"},
                  {"payload",
                   {{"project_name", "Song"},
                    {"tempo", 124.0},
                    {"root_note", 9},
                    {"scale_name", "Minor"},
                    {"scale_intervals", {0, 2, 3, 5, 7, 8, 10}},
                    {"tracks", tracks}}}};
  return message.dump();
}

// Per 100 lines: 40 heartbeats, 52 parameter changes, 6 tempo changes, 2 snapshots.
std::vector<std::string> event_mix() {
  std::vector<std::string> lines;
  uint64_t t = 1'760'000'000'000;
  for (int i = 0; i < 1000; ++i, t += 37) {
    int slot = i % 100;
    if (slot < 40) lines.push_back(heartbeat(t));
    else if (slot < 92) lines.push_back(parameter_change(t, i));
    else if (slot < 98) lines.push_back(tempo_change(t, i));
    else lines.push_back(snapshot(t));
  }
  return lines;
}

const std::vector<std::string>& lines() {
  static const std::vector<std::string> mix = event_mix();
  return mix;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Baseline: parsing the lines into JSON values, nothing more.
void BM_ParseOnly(benchmark::State& state) {
  const auto& mix = lines();
  std::size_t bytes = 0;
  for (const auto& line : mix) bytes += line.size();
  for (auto _ : state)
    for (const auto& line : mix) benchmark::DoNotOptimize(json::parse(line));
  state.SetItemsProcessed(state.iterations() * mix.size());
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

// Each iteration handles the same lines twice: once parsed alone (the baseline), once parsed and
// normalised (and, optionally, read into the record as the capture listener does). Both phases
// free their values, so the difference is the normaliser's own cost; `normalize_vs_parse` is
// that cost as a ratio to parsing.
void run_normalize(benchmark::State& state, bool read_record) {
  const auto& mix = lines();
  Clock::duration parse_time{}, full_time{};
  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& line : mix) benchmark::DoNotOptimize(json::parse(line));
    auto middle = Clock::now();
    for (const auto& line : mix) {
      auto out = tavrin::capture_listener::normalize_event_json(json::parse(line));
      if (read_record) benchmark::DoNotOptimize(tavrin::TavrinEvent::deserialize(*out));
      benchmark::DoNotOptimize(out);
    }
    auto end = Clock::now();
    parse_time += middle - start;
    full_time += end - middle;
  }
  const double count = static_cast<double>(state.iterations() * mix.size());
  state.SetItemsProcessed(state.iterations() * mix.size());
  state.counters["parse_only_per_s"] = benchmark::Counter(count / seconds(parse_time));
  state.counters["parse_and_normalize_per_s"] = benchmark::Counter(count / seconds(full_time));
  state.counters["normalize_only_per_s"] = benchmark::Counter(count / seconds(full_time - parse_time));
  state.counters["normalize_vs_parse"] = seconds(full_time - parse_time) / seconds(parse_time);
}

void BM_ParseThenNormalize(benchmark::State& state) { run_normalize(state, false); }
BENCHMARK(BM_ParseThenNormalize)->Unit(benchmark::kMillisecond);

void BM_ParseNormalizeAndReadRecord(benchmark::State& state) { run_normalize(state, true); }
BENCHMARK(BM_ParseNormalizeAndReadRecord)->Unit(benchmark::kMillisecond);

}  // namespace
