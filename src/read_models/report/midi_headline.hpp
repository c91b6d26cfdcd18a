// What a note edit did, in words: a cleaned capture summary, or a headline from the note counts and
// pitch range.
#pragma once

#include <string>

#include "read_models/report/capture_records.hpp"

namespace tavrin::report {

struct MidiHeadline {
  std::string headline;
  Text detail;
};

MidiHeadline midi_headline(const NoteEdit& e);

}  // namespace tavrin::report
