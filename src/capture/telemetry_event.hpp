// TavrinEvent: the one flat record of a telemetry event from Live. Its JSON object has exactly
// the field names as keys, always all 34 of them, in field order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavrin {

struct TavrinEvent {
  std::optional<int64_t> id;  // store row id; set only once the event is stored
  std::string protocol;
  std::string source;
  std::string event_type;
  uint64_t timestamp_ms = 0;
  std::string title;
  std::string description;
  std::optional<std::string> payload;  // the event's detail as JSON text
  std::optional<std::string> session_id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> device_id;
  std::optional<std::string> track_type;
  std::optional<std::string> device_name;
  std::optional<std::string> parameter_name;
  std::optional<double> parameter_value;
  std::optional<double> previous_parameter_value;
  std::optional<double> parameter_value_percent;
  std::optional<double> previous_parameter_value_percent;
  std::optional<std::string> parameter_display_value;
  std::optional<std::string> previous_parameter_display_value;
  std::optional<bool> parameter_is_quantized;
  std::optional<std::string> clip_name;
  std::optional<std::string> sample_name;
  std::optional<std::string> file_path;
  std::optional<std::string> project_name;
  std::optional<std::string> project_path;
  std::optional<std::string> device_chain;
  std::optional<double> bpm;
  std::optional<bool> playing;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<double> arrangement_start_beats;
  std::optional<double> arrangement_end_beats;

  static constexpr std::size_t FIELD_COUNT = 34;
  // Values an array form must hold at least (`id` to `session_id`).
  static constexpr std::size_t REQUIRED_ARRAY_VALUES = 9;

  // Reads the record's own object (exact keys, exact kinds) or an array of 9 to 34 values in field order.
  static std::expected<TavrinEvent, std::string> deserialize(const nlohmann::json& value);
  // The same, taking the texts out of `value` instead of copying them.
  static std::expected<TavrinEvent, std::string> deserialize(nlohmann::json&& value);
  // All 34 keys in field order; absent values are null.
  nlohmann::ordered_json serialize() const;
  // The same object as compact JSON text.
  std::string serialize_text() const;
  TavrinEvent clone() const { return *this; }

  bool operator==(const TavrinEvent&) const = default;
};

// A JSON array of records, the payload of the "tavrin-events" interface event.
std::string serialize_events(std::span<const TavrinEvent> events);

}  // namespace tavrin
