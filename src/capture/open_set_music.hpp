// What the capture events told about the tempo, key and scale of the set open in Live right now.
// Lives inside the connection state and is only touched under its lock; nothing is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin {

struct SetMusic {
  std::optional<double> tempo;  // only 20 to 999 BPM are ever kept
  std::optional<int64_t> root_note;  // pitch class 0 to 11
  std::optional<std::string> set_path;
  std::optional<std::string> set_name;
  std::optional<std::string> scale_name;
  std::optional<std::vector<int64_t>> scale_intervals;  // never an empty list
  bool scale_set_by_producer = false;
  std::optional<bool> tempo_automated;
  std::optional<bool> scale_mode;

  // Follows one normalised event; `open_set_path` is the set Live reports as open. An event
  // naming another set (or none) discards everything known first.
  void observe(const nlohmann::json& event, const std::optional<std::string>& open_set_path);
  // Takes over root note, scale name and intervals from a payload; false when it holds no scale.
  bool read_scale(const nlohmann::json& payload);

  bool operator==(const SetMusic&) const = default;
};

// The reply of `get_open_set_music`.
struct OpenSetMusic {
  bool connected = false;
  SetMusic music;
};

nlohmann::ordered_json to_json(const OpenSetMusic& reply);

namespace set_music {

// A string value trimmed of white space; blank or exactly "0" gives nothing.
std::optional<std::string> text(const nlohmann::json& payload, std::string_view key);
// A finite number from 20 to 999 inclusive.
std::optional<double> tempo(const nlohmann::json& payload, std::string_view key);

}  // namespace set_music
}  // namespace tavrin
