/*
 * Keeps one fixed table of texts for the kinds of work and finds a row by its kind's number. The
 * rows must therefore stand in WorkKind's order, or one kind would show another's texts. Callers
 * get references into the table, which lasts until the program ends.
 */
#include "read_models/report/work.hpp"

namespace tavrin::report {

const std::array<WorkCategory, WORK_KIND_COUNT>& work_categories() {
  // Built on the first call, which C++ makes safe across threads. A new kind needs its row here as
  // well as a higher WORK_KIND_COUNT: a row left out still compiles, as one with empty texts.
  static const std::array<WorkCategory, WORK_KIND_COUNT> categories{{
      {WorkKind::writing, "writing", "Writing", "writing", "Melody, harmony, rhythm, or MIDI content changed.",
       "MIDI notes were added, removed, repitched, or edited."},
      {WorkKind::recording, "recording", "Recording & performance", "recording and performance",
       "A part was performed, recorded, captured, or comped.",
       "Recording, capture, comping, or a performed clip or scene was observed."},
      {WorkKind::sound, "sound", "Sound & samples", "sound and sample work",
       "The source, tone, timing, or texture of a sound changed.",
       "A device, preset, non-mixer control, sample, pitch, warp, or sound process changed."},
      {WorkKind::arrangement, "arrangement", "Arrangement", "arrangement",
       "The song's form, timing, or material was reorganized.",
       "A clip, scene, loop, named song section, tempo, key, meter, groove, or swing changed."},
      {WorkKind::mixing, "mixing", "Mixing", "mixing", "Level, placement, routing, or mix behavior changed.",
       "A mixer level, pan, send, crossfade, routing, or captured mix value changed."},
      {WorkKind::project, "project", "Project changes", "project changes",
       "The Live Set's working structure or saved version changed.",
       "A track or group was added, removed, renamed, frozen, flattened, or the project version was saved."},
      {WorkKind::moment, "moment", "Marked moments", "marked moments",
       "An idea or result was explicitly saved for later.", "The producer created a Tavrin moment or keeper note."},
  }};
  return categories;
}

const WorkCategory& category(WorkKind kind) {
  // Unsigned, so one comparison catches both ends: a kind cast from -1 becomes a huge index and
  // gets project's row, 5.
  const auto index = static_cast<std::size_t>(kind);
  // An out-of-range kind reads as project work, as an unknown name does in the interface.
  return work_categories()[index < WORK_KIND_COUNT ? index : static_cast<std::size_t>(WorkKind::project)];
}

}  // namespace tavrin::report
