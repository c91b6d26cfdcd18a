/*
 * Checks the wording helpers that turn report activities into text: clip event labels, control
 * subjects, arrangement positions and before and after values. The position and value tests build
 * plain records on the stack, point an Activity at them under a matching kind, and compare the
 * text that comes back.
 */
#include "read_models/report/activity_labels.hpp"
#include "read_models/report/test_texts.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavrin::report {
namespace {

TEST(ActivityLabels, ClipTypeLabels) {
  // The last two rows pin the fallback: an unlisted type and an empty one both read as "Clip
  // created".
  const std::pair<const char*, const char*> cases[] = {
      {"sample_added", "Sample added"},         {"audio_clip_added", "Audio clip added"},
      {"audio_clip_recorded", "Audio recorded"}, {"midi_clip_recorded", "MIDI recorded"},
      {"midi_clip_created", "MIDI clip created"}, {"clip_created", "Clip created"},
      {"warp_marker_moved", "Clip created"},     {"", "Clip created"},
  };
  for (const auto& [type, label] : cases) EXPECT_EQ(clip_type_label(type), label) << type;
}

TEST(ActivityLabels, ControlSubjects) {
  // The two escapes are the UTF-8 bytes of a middle dot. The space after them also ends the second
  // escape, which would otherwise take the F of "Filter" as another hex digit.
  EXPECT_EQ(control_subject("Operator", "Filter Freq"), "Operator \xC2\xB7 Filter Freq");
  EXPECT_EQ(control_subject("EQ", std::nullopt), "EQ \xC2\xB7 Unlabelled control");
  EXPECT_EQ(control_subject(std::nullopt, std::nullopt), "Unlabelled control");
  // An empty name is a name: only a missing one is unlabelled.
  EXPECT_EQ(control_subject(std::nullopt, ""), "");
  // An empty device name drops the separator too, so no dangling dot is left in front.
  EXPECT_EQ(control_subject("", "Gain"), "Gain");
}

// Positions are trimmed and blanks skipped, except a structure line's, which arrives worded.
TEST(ActivityLabels, ObservedPositionByKind) {
  ParameterChange change;
  test_extras(change, [](MoveExtras& x) {
    x.observed_arrangement_position = " ";
    x.automation_start_position = " 3.1.1 ";
  });
  NoteEdit edit;
  edit.observed_arrangement_position = " 9.1.1";
  ClipEvent clip;
  clip.observed_arrangement_position = "0";
  auto memory = std::make_shared<MemoryEvent>();
  memory->observed_arrangement_position = " 4.1.1 ";
  Moment moment;

  // The activity points at the record, so the later edit to the change shows through it without a
  // rebuild.
  Activity move{.kind = ActivityKind::move, .change = &change};
  Activity midi{.kind = ActivityKind::midi, .edit = &edit};
  Activity clip_activity{.kind = ActivityKind::clip, .clip_event = &clip};
  Activity structure{.kind = ActivityKind::memory, .memory = memory};
  Activity marker{.kind = ActivityKind::moment, .moment = &moment};

  // The blank arrangement position is passed over for the automation start, " 3.1.1 ", which comes
  // back trimmed.
  EXPECT_EQ(observed_position(move), "3.1.1");
  test_extras(change, [](MoveExtras& x) { x.observed_arrangement_position = "5.1.1"; });
  EXPECT_EQ(observed_position(move), "5.1.1");
  EXPECT_EQ(observed_position(midi), "9.1.1");
  // A clip position of "0" counts as no position.
  EXPECT_EQ(observed_position(clip_activity), std::nullopt);
  EXPECT_EQ(observed_position(structure), " 4.1.1 ");
  EXPECT_EQ(observed_position(marker), std::nullopt);
}

TEST(ActivityLabels, MoveValuesShowWhatWasCaptured) {
  ParameterChange change;
  change.before_display_value = " 100 Hz ";
  change.after_value = 3;
  test_control(change, [](ControlNames& n) { n.unit = " dB "; });
  const MoveValues values = move_values(Activity{.kind = ActivityKind::move, .change = &change});
  // A captured display text is trimmed and shown without the unit; only the bare number 3 gets the
  // trimmed "dB".
  EXPECT_EQ(values.before, "100 Hz");
  EXPECT_EQ(values.after, "3 dB");
  ParameterChange blank;
  // With no value at all the text is an em dash, given here as UTF-8 bytes.
  EXPECT_EQ(move_values(Activity{.kind = ActivityKind::move, .change = &blank}).after, "\xE2\x80\x94");
}

}  // namespace
}  // namespace tavrin::report
