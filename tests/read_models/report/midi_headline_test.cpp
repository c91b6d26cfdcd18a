/*
 * Checks how midi_headline words a note edit as a headline with an optional detail. A summary that
 * says something is tidied and used; otherwise the words come from the change kind, the note
 * counts and the pitch limits. The builders each set just the fields for one of these routes, and
 * midi_headline_with changes a built edit further. Characters beyond ASCII are written as UTF-8
 * bytes.
 */
#include "read_models/report/test_texts.hpp"
#include "read_models/report/midi_headline.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrin::report {
namespace {

// A detail of {} means that none may be given, which is not the same as an empty text.
struct MidiHeadlineCase {
  const char* name;
  NoteEdit edit;
  std::string headline;
  Text detail;
};

// The counts 3 and 4 are there to be noticed: if the summary is dropped, the headline turns into
// "Added 1 note". Cases that expect no detail also show that a usable summary keeps the counts
// out.
NoteEdit midi_headline_summary(std::string summary, Text clip = std::nullopt) {
  NoteEdit e;
  e.id = "n";
  e.summary = test_text(std::move(summary));
  e.clip_name = test_text(std::move(clip));
  e.note_count = 4;
  e.previous_note_count = 3;
  return e;
}

// Sets no summary, so the words must come from the numbers. A count of nullopt means unknown, as
// opposed to 0 for an empty part.
NoteEdit midi_headline_counts(Number before, Number now, Text range = std::nullopt) {
  NoteEdit e;
  e.id = "n";
  e.previous_note_count = before;
  e.note_count = now;
  e.pitch_range = test_text(std::move(range));
  return e;
}

// Both counts default to 3, so they show no change and only the pitch limits can supply the
// headline.
NoteEdit midi_headline_pitches(double lo_before, double hi_before, double lo, double hi, double before_count = 3,
                               double count = 3) {
  NoteEdit e = midi_headline_counts(before_count, count);
  e.previous_pitch_min = lo_before;
  e.previous_pitch_max = hi_before;
  e.pitch_min = lo;
  e.pitch_max = hi;
  return e;
}

// Takes the edit by value and returns it changed, which lets a table row build its edit in one
// expression.
NoteEdit midi_headline_with(NoteEdit e, auto&& change) {
  change(e);
  return e;
}

// Expected words are the interface model's own for the same edits.
TEST(MidiHeadline, CleansTheCaptureSummary) {
  // The clip name is dropped only when a space follows it, but the untitled prefix goes even
  // inside a word, so "untitled clipper" leaves "Per". "to" becomes an arrow only between two
  // whole note names. In "C3 to E3 to G3" the first match uses up E3, so the second "to" stays.
  // Literals such as "\xC3\xA9" "clat" are split because a hex escape would otherwise swallow the
  // "c" as a further digit.
  const MidiHeadlineCase cases[] = {
      {"clip name in front dropped", midi_headline_summary("Chords C3 to E3", "Chords"), "C3 \xE2\x86\x92 E3", {}},
      {"clip name glued to the text kept", midi_headline_summary("ChordsC3 to E3", "Chords"), "ChordsC3 to E3", {}},
      {"trimmed after the clip name", midi_headline_summary("  Chords   moved   ", "Chords"), "Moved", {}},
      {"untitled prefix, any case, dash and spaces", midi_headline_summary("UNTITLED CLIP \xE2\x80\x94  bass line"),
       "Bass line", {}},
      {"untitled prefix with a middle dot", midi_headline_summary("Untitled Clip\xC2\xB7x"), "X", {}},
      {"untitled prefix inside a longer word", midi_headline_summary("untitled clipper"), "Per", {}},
      {"arrows spaced once", midi_headline_summary("a->b  \xE2\x86\x92   c"), "A \xE2\x86\x92 b \xE2\x86\x92 c", {}},
      {"a broken arrow left alone", midi_headline_summary("a - > b"), "A - > b", {}},
      {"notes with sharps, flats and octave below zero", midi_headline_summary("C#3 to Eb-1 and D3 to F3"),
       "C#3 \xE2\x86\x92 Eb-1 and D3 \xE2\x86\x92 F3", {}},
      {"only whole words are notes", midi_headline_summary("xC3 to E3, C3 to E3x, C3 to E3_, C3 to E3!"),
       "XC3 to E3, C3 to E3x, C3 to E3_, C3 \xE2\x86\x92 E3!", {}},
      {"a chain's second step already taken", midi_headline_summary("C3 to E3 to G3"), "C3 \xE2\x86\x92 E3 to G3", {}},
      {"note letters are capitals only", midi_headline_summary("c3 to e3"), "C3 to e3", {}},
      {"a count with a longer word is kept", midi_headline_summary("12 notess"), "12 notess", {}},
      {"a count without a space is kept", midi_headline_summary("12notes"), "12notes", {}},
      {"first letter upper-cased beyond ASCII", midi_headline_summary("\xC3\xA9" "clat"), "\xC3\x89" "clat", {}},
      {"a letter that upper-cases to two", midi_headline_summary("\xC3\x9Fig"), "SSig", {}},
      {"a title-case digraph upper-cased", midi_headline_summary("\xC7\x86x"), "\xC7\x84x", {}},
      {"a character beyond the basic plane stays",
       midi_headline_summary("\xF0\x90\x90\xA8x"), "\xF0\x90\x90\xA8x", {}},
  };
  // The checks do not stop the loop, so one run reports every row that fails, by name.
  for (const auto& c : cases) {
    const MidiHeadline h = midi_headline(c.edit);
    EXPECT_EQ(h.headline, c.headline) << c.name;
    EXPECT_EQ(h.detail, c.detail) << c.name;
  }
}

TEST(MidiHeadline, SummaryThatSaysNothingFallsBackToCounts) {
  // Once the untitled prefix, a bare note count and spaces or dashes are taken away, nothing is
  // left. The number in the text is not used either: "12 Notes." still gives 4 - 3 = 1 added note.
  for (const char* summary : {"untitled clip: 4 notes", "12 Notes.", "12\xC2\xA0notes", "0",
                              "untitled clip \xE3\x80\x80-\xEF\xBB\xBF"}) {
    const MidiHeadline h = midi_headline(midi_headline_summary(summary));
    EXPECT_EQ(h.headline, "Added 1 note") << summary;
    EXPECT_EQ(h.detail, "3 \xE2\x86\x92 4 notes") << summary;
  }
}

TEST(MidiHeadline, RangeIsTheDetailUnlessTheSummaryHoldsIt) {
  // Gives an edit with old and new pitch ranges, so only the summary differs between the two
  // checks.
  auto ranged = [](std::string summary) {
    return midi_headline_with(midi_headline_summary(std::move(summary)), [](NoteEdit& e) {
      e.pitch_range = "C3\xE2\x80\x93G3";
      e.previous_pitch_range = "C2\xE2\x80\x93G2";
    });
  };
  EXPECT_EQ(midi_headline(ranged("moved up")).detail, "C2\xE2\x80\x93G2 \xE2\x86\x92 C3\xE2\x80\x93G3");
  // After tidying, "->" is the same spaced arrow that joins the two ranges in a detail. The
  // headline then already holds that text, and the detail is left out.
  const MidiHeadline told = midi_headline(ranged("moved C2\xE2\x80\x93G2 -> C3\xE2\x80\x93G3"));
  EXPECT_EQ(told.headline, "Moved C2\xE2\x80\x93G2 \xE2\x86\x92 C3\xE2\x80\x93G3");
  EXPECT_EQ(told.detail, std::nullopt);
}

TEST(MidiHeadline, WordsCountsAndPitches) {
  // A shift counts only when both limits move by the same amount: 48 to 34 and 60 to 46 are 14
  // down, or 1 octave and 2 semitones, while 48 to 50 and 60 to 61 differ, so the counts decide.
  // The kind "cleared" goes before the counts: 5 to 2 reads as 5 notes removed, not 3. An unknown
  // count before is treated like 0 if there are notes now.
  const MidiHeadlineCase cases[] = {
      {"cleared by kind", midi_headline_with(midi_headline_counts(5, 2), [](NoteEdit& e) { e.change_kind = "cleared"; }),
       "Cleared the part", "5 notes removed"},
      {"emptied", midi_headline_counts(5, 0), "Cleared the part", "5 notes removed"},
      {"written with its range", midi_headline_counts(0, 3, "C3\xE2\x80\x93G3"), "Wrote a new part",
       "3 notes \xC2\xB7 C3\xE2\x80\x93G3"},
      {"written without a count before", midi_headline_counts(std::nullopt, 3), "Wrote a new part", "3 notes"},
      {"nothing counted", midi_headline_counts(std::nullopt, std::nullopt), "Rewrote the part", "0 notes"},
      {"up an octave", midi_headline_pitches(48, 60, 60, 72), "Moved up 1 octave", {}},
      {"down two octaves, the range its detail",
       midi_headline_with(midi_headline_pitches(48, 60, 24, 36), [](NoteEdit& e) { e.pitch_range = "C1\xE2\x80\x93" "C2"; }),
       "Moved down 2 octaves", "C1\xE2\x80\x93" "C2"},
      {"down an octave and more", midi_headline_pitches(48, 60, 34, 46), "Transposed down 1 octave and 2 semitones", {}},
      {"up some semitones", midi_headline_pitches(48, 60, 51, 63), "Transposed up 3 semitones", {}},
      {"up part of a semitone", midi_headline_pitches(48, 60, 49.5, 61.5), "Transposed up 1.5 semitones", {}},
      {"range reshaped: counts decide", midi_headline_pitches(48, 60, 50, 61, 3, 4), "Added 1 note",
       "3 \xE2\x86\x92 4 notes"},
      {"removed with its range", midi_headline_counts(5, 3, "C3\xE2\x80\x93G3"), "Removed 2 notes",
       "5 \xE2\x86\x92 3 notes \xC2\xB7 C3\xE2\x80\x93G3"},
      {"same count", midi_headline_counts(3, 3), "Rewrote the part", "3 notes"},
      {"fractional count", midi_headline_counts(2.5, 4), "Added 1.5 notes", "2.5 \xE2\x86\x92 4 notes"},
  };
  // The same two checks as for summaries, so a row must get both the headline and the presence or
  // absence of a detail right.
  for (const auto& c : cases) {
    const MidiHeadline h = midi_headline(c.edit);
    EXPECT_EQ(h.headline, c.headline) << c.name;
    EXPECT_EQ(h.detail, c.detail) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::report
