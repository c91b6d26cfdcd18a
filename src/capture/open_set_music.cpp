/*
 * Keeps the tempo and scale of one open set up to date from a stream of JSON events. observe first
 * decides which set an event belongs to and forgets the old values if it differs, then parses the
 * payload text and takes over what passes the readers' checks. A tempo or name that fails its
 * check leaves the known one in place. A known scale is guarded: a snapshot replaces it only when
 * its scale mode flips, while a scale change event may do so each time.
 */
#include "capture/open_set_music.hpp"
#include "core/outside_json.hpp"

#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tavrin {

namespace {

using json = nlohmann::json;

// The result points into the caller's object, so it is valid only while that object lives
// unchanged. A key holding JSON null is found; the callers' type checks turn it away.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// An integer that fits a signed 64-bit value (fractions and larger integers do not).
std::optional<int64_t> signed_integer(const json& value) {
  // Unsigned comes first because is_number_integer is true for unsigned values too, and one above
  // INT64_MAX would turn negative in the later get.
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<bool> boolean(const json& payload, std::string_view key) {
  const json* value = member(payload, key);
  if (value && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}

bool is_als_path(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // tolower is undefined for negative values, which a plain char gives for bytes above 127, hence
  // the cast.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".als";
}

}  // namespace

namespace set_music {

std::optional<std::string> text(const json& payload, std::string_view key) {
  const json* value = member(payload, key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& raw = value->get_ref<const std::string&>();
  constexpr const char* SPACE = " \t\n\r\f\v";
  auto first = raw.find_first_not_of(SPACE);
  if (first == std::string::npos) return std::nullopt;
  auto last = raw.find_last_not_of(SPACE);
  std::string trimmed = raw.substr(first, last - first + 1);
  // Compared after trimming, so " 0 " gives nothing as well, while "0.5" stays a text.
  if (trimmed == "0") return std::nullopt;
  return trimmed;
}

std::optional<double> tempo(const json& payload, std::string_view key) {
  const json* value = member(payload, key);
  if (!value || !value->is_number()) return std::nullopt;
  double bpm = value->get<double>();
  if (!std::isfinite(bpm) || bpm < 20.0 || bpm > 999.0) return std::nullopt;
  return bpm;
}

}  // namespace set_music

bool SetMusic::read_scale(const json& payload) {
  const json* root = member(payload, "root_note");
  // With a root note the name is optional and a missing one keeps the old name; without a root
  // note a name is required, and the old root note stays.
  if (auto note = root ? signed_integer(*root) : std::nullopt) {
    // C++ keeps the sign in %, so 12 is added before the second one: -1 gives -1, 11, 11, and 14
    // gives 2, 14, 2.
    root_note = ((*note % 12) + 12) % 12;
    if (auto name = set_music::text(payload, "scale_name")) scale_name = std::move(name);
  } else {
    auto name = set_music::text(payload, "scale_name");
    if (!name) return false;
    scale_name = std::move(name);
  }
  if (const json* intervals = member(payload, "scale_intervals"); intervals && intervals->is_array()) {
    std::vector<int64_t> steps;
    for (const auto& element : *intervals)
      if (auto step = signed_integer(element)) steps.push_back(*step);
    // A list without one usable integer clears the old steps; a missing key or a value that is no
    // list leaves them alone.
    if (steps.empty()) scale_intervals.reset();
    else scale_intervals = std::move(steps);
  }
  return true;
}

void SetMusic::observe(const json& event, const std::optional<std::string>& open_set_path) {
  std::string event_type;
  std::optional<std::string> project_path;
  if (const json* type = member(event, "event_type"); type && type->is_string()) event_type = type->get<std::string>();
  if (const json* path = member(event, "project_path"); path && path->is_string() && is_als_path(path->get<std::string>()))
    project_path = path->get<std::string>();

  // A snapshot speaks for the set it names, other events for the caller's open path. A snapshot
  // whose path does not end in .als counts as having no set.
  const std::optional<std::string> event_set = event_type == "live_set_snapshot" ? project_path : open_set_path;
  if (event_set != set_path) {
    *this = SetMusic{};
    // Set after the reset, which clears the path too. This runs before the event type is checked,
    // so even an event without music in it can switch sets.
    set_path = event_set;
  }

  if (event_type != "live_set_snapshot" && event_type != "tempo_changed" && event_type != "scale_changed") return;
  const json* payload_text = member(event, "payload");
  if (!payload_text || !payload_text->is_string()) return;
  json payload = outside_json::parse_or_discarded(payload_text->get_ref<const std::string&>());
  if (payload.is_discarded()) return;

  if (event_type == "tempo_changed") {
    if (auto bpm = set_music::tempo(payload, "bpm")) tempo = bpm;
    return;
  }
  if (event_type == "scale_changed") {
    // Raised only when a scale was really read; it stays up until the set changes.
    if (read_scale(payload)) scale_set_by_producer = true;
    return;
  }

  // A snapshot: name, tempo and automation first, then the scale unless it is already known
  // and the Scale Mode did not change.
  if (auto name = set_music::text(payload, "project_name")) set_name = std::move(name);
  if (auto bpm = set_music::tempo(payload, "tempo")) tempo = bpm;
  if (auto automated = boolean(payload, "tempo_automated")) tempo_automated = automated;
  // Taken before read_scale can fill these fields, so it tells what earlier events left.
  const bool known = root_note.has_value() || scale_name.has_value();
  if (auto mode = boolean(payload, "scale_mode")) {
    // The first mode seen beside a known scale is only noted: there is no earlier mode to compare
    // it with, so it is no sign of a change.
    if (known && !scale_mode) {
      scale_mode = mode;
      return;
    }
    if (known && scale_mode == mode) return;
    read_scale(payload);
    scale_mode = mode;
  } else if (!known) {
    // Without a mode in the payload no flip can be seen, so the snapshot's scale only fills a gap.
    read_scale(payload);
  }
}

nlohmann::ordered_json to_json(const OpenSetMusic& reply) {
  using ordered_json = nlohmann::ordered_json;
  // Unknown values become null rather than missing, so the reply has the same keys each time.
  auto optional = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
  const SetMusic& m = reply.music;
  ordered_json out = ordered_json::object();
  out["connected"] = reply.connected;
  out["set_path"] = optional(m.set_path);
  out["set_name"] = optional(m.set_name);
  out["tempo"] = optional(m.tempo);
  out["tempo_automated"] = optional(m.tempo_automated);
  out["root_note"] = optional(m.root_note);
  out["scale_name"] = optional(m.scale_name);
  out["scale_intervals"] = optional(m.scale_intervals);
  out["scale_mode"] = optional(m.scale_mode);
  out["scale_set_by_producer"] = m.scale_set_by_producer;
  return out;
}

}  // namespace tavrin
