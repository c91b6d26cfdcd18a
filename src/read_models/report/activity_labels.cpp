/*
 * Words an activity by following the pointer that matches its kind to the record behind it. Clip
 * types go through a small fixed table and come back as views of static text, while subjects,
 * positions and move values are strings of their own. Nothing is kept between calls. The pointer
 * for the activity's kind must be set, since it is followed without a test.
 */
#include "read_models/report/activity_labels.hpp"

#include <array>
#include <utility>

#include "read_models/report/report_text.hpp"

namespace tavrin::report {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> CLIP_TYPE_LABELS{{
    {"sample_added", "Sample added"},
    {"audio_clip_added", "Audio clip added"},
    {"audio_clip_recorded", "Audio recorded"},
    {"midi_clip_recorded", "MIDI recorded"},
    {"midi_clip_created", "MIDI clip created"},
    {"clip_created", "Clip created"},
}};

}  // namespace

std::string_view clip_type_label(std::string_view type) {
  for (const auto& [name, label] : CLIP_TYPE_LABELS)
    if (name == type) return label;
  return "Clip created";
}

// The item that shows a subject owns its text, so the words are put together each time (one
// allocation, as a lookup in a shared cache would also cost to copy out).
std::string control_subject(const Text& device_name, const Text& parameter_name) {
  const std::string_view parameter = parameter_name ? std::string_view(*parameter_name) : "Unlabelled control";
  if (!device_name || device_name->empty()) return std::string(parameter);
  constexpr std::string_view between = " \xC2\xB7 ";  // " · "
  std::string subject;
  // The separator counts as 4 bytes, its dot being two in UTF-8: "Reverb" and "Decay" reserve 6 +
  // 4 + 5 = 15.
  subject.reserve(device_name->size() + between.size() + parameter.size());
  subject.append(*device_name).append(between).append(parameter);
  return subject;
}

Text observed_position(const Activity& a) {
  switch (a.kind) {
    case ActivityKind::move: {
      const MoveExtras& extras = a.change->extras();
      // The position seen with the move wins; the automation's start only stands in when that one
      // names nothing.
      Text at = named(extras.observed_arrangement_position);
      return at ? at : named(extras.automation_start_position);
    }
    case ActivityKind::midi:
      return named(a.edit->observed_arrangement_position);
    case ActivityKind::clip:
      return named(a.clip_event->observed_arrangement_position);
    case ActivityKind::memory:
      // Already a Text, so it is handed on as the memory line holds it, without going through
      // named.
      return a.memory->observed_arrangement_position;
    case ActivityKind::moment:
      break;
  }
  return std::nullopt;
}

MoveValues move_values(const Activity& a) {
  const ParameterChange& c = *a.change;
  const StoredText unit = c.control().unit;
  return {value_display(c.before_display_value, c.before_value_percent, c.before_value, unit),
          value_display(c.after_display_value, c.after_value_percent, c.after_value, unit)};
}

}  // namespace tavrin::report
