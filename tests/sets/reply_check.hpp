// The "Most Used" screen's test of one row's sound, as the screen applies it to the reply: the
// reason the row would be set aside, or none when the sound is usable.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::test {

namespace reply_check_detail {

using json = nlohmann::ordered_json;

// Anything but a string counts as blank, null and numbers included, and so does a string of ASCII
// whitespace alone.
inline bool blank(const json& v) {
  if (!v.is_string()) return true;
  const std::string& s = v.get_ref<const std::string&>();
  return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

inline bool one_of(const json& v, std::initializer_list<const char*> allowed) {
  if (!v.is_string()) return false;
  for (const char* a : allowed)
    if (v == a) return true;
  return false;
}

// Checks a device and, through its branches, the devices nested in it. The top device has depth 0,
// so 17 levels pass and an 18th is refused, which bounds the recursion.
inline bool device_ok(const json& d, int depth) {
  if (depth > 16 || !d.is_object() || blank(d["name"])) return false;
  if (!one_of(d["kind"], {"plugin", "rack", "max", "native"})) return false;
  if (!one_of(d["role"], {"midi", "instrument", "effect"})) return false;
  const json& branches = d["branches"];
  if (!branches.is_array()) return false;
  // Only a rack may hold branches, each a list of devices; a rack with none is accepted.
  if (!branches.empty() && d["kind"] != "rack") return false;
  for (const auto& branch : branches) {
    if (!branch.is_array()) return false;
    for (const auto& inner : branch)
      if (!device_ok(inner, depth + 1)) return false;
  }
  return true;
}

// Shared by kicks and snares: what is the word put into the message, and no value means the entry
// passed.
inline std::optional<std::string> drum_reason(const json& d, const std::string& what) {
  if (!d.is_object() || blank(d["name"]) || blank(d["played_by"]) || !one_of(d["source"], {"sample", "pad", "track"}))
    return "a " + what + " was malformed.";
  const bool is_sample = d["source"] == "sample";
  const bool has_path = d.contains("sample_path") && !blank(d["sample_path"]);
  // A sample path must be there exactly when the source is sample: a pad with the path /a.wav
  // gives false != true and is refused, as is a sample whose path is null.
  if (is_sample != has_path) return "a " + what + " disagreed with itself about being a sample.";
  return std::nullopt;
}

}  // namespace reply_check_detail

// Returns the first problem found, going through the lists in a fixed order from tracks to
// presets, so later faults in the same reply go unreported.
inline std::optional<std::string> sound_reply_problem(const nlohmann::ordered_json& sound) {
  using namespace reply_check_detail;
  if (!sound.is_object()) return "its set data was missing.";
  // Runs before the loops because they index these lists without asking whether they exist.
  for (const char* list : {"tracks", "plugins", "kicks", "snares", "samples", "presets"})
    if (!sound.contains(list) || !sound[list].is_array()) return std::string("its set data had no ") + list + " list.";
  for (const auto& track : sound["tracks"]) {
    if (!track.is_object() || !one_of(track["track_kind"], {"midi", "audio", "group", "return", "main"}) ||
        !track["devices"].is_array())
      return "a track's chain was malformed.";
    for (const auto& device : track["devices"])
      if (!device_ok(device, 0)) return "a device in a chain was malformed.";
  }
  for (const auto& plugin : sound["plugins"])
    if (!plugin.is_object() || blank(plugin["name"]) || !one_of(plugin["format"], {"VST3", "VST2", "AU"}))
      return "a plugin was malformed.";
  for (const auto& kick : sound["kicks"])
    if (auto reason = drum_reason(kick, "kick")) return reason;
  for (const auto& snare : sound["snares"])
    if (auto reason = drum_reason(snare, "snare")) return reason;
  // The uses count must be a JSON integer of at least 1, so both 0 and 2.0 are refused.
  for (const auto& sample : sound["samples"])
    if (!sample.is_object() || blank(sample["name"]) || blank(sample["sample_path"]) || blank(sample["played_by"]) ||
        !sample["uses"].is_number_integer() || sample["uses"].get<int64_t>() < 1)
      return "a sample was malformed.";
  // Only the type is checked here, so an empty name passes, unlike the names above.
  for (const auto& preset : sound["presets"])
    if (!preset.is_object() || !preset["plugin_name"].is_string() || !preset["preset_name"].is_string())
      return "a preset was malformed.";
  return std::nullopt;
}

}  // namespace tavrin::test
