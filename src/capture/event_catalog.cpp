/*
 * Answers questions about a telemetry event type from constant tables: its title, its description,
 * its priority and whether it counts as creative. The first three go through one hash index over
 * the catalog rows, built at the first lookup, and fall back to a fixed answer for a type without
 * a row. The creative check and the SQL list both read the separate non-creative table, so a test
 * in C++ and a query built from the list agree on the same names. The tables are const, so the
 * functions can be called in any order.
 */
#include "capture/event_catalog.hpp"

#include <unordered_map>

namespace tavrin {

// The view points at a string literal, so a caller may keep it for as long as the program runs.
// The switch has no default label, which lets a compiler that checks switches point out an
// enumerator added to EventPriority without a case here.
std::string_view to_string(EventPriority priority) {
  switch (priority) {
    case EventPriority::Critical: return "Critical";
    case EventPriority::Important: return "Important";
    case EventPriority::Coalescible: return "Coalescible";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer. It
  // gets the name of the priority that unknown event types get.
  return "Coalescible";
}

}  // namespace tavrin

namespace tavrin::event_catalog {

// clang-format off
const std::array<CatalogEntry, 111> EVENT_CATALOG = {{
    {"heartbeat", "Heartbeat Received",
     "Heartbeat received from the Tavrin control surface.", EventPriority::Coalescible},
    {"device_loaded", "Bridge Loaded",
     "The capture bridge initialized.", EventPriority::Important},
    {"bridge_started", "Ableton Bridge Started",
     "The Tavrin control surface started sending telemetry.", EventPriority::Critical},
    {"bridge_stopped", "Ableton Bridge Stopped",
     "The Tavrin control surface stopped sending telemetry.", EventPriority::Critical},
    {"transport_play", "Playback Started",
     "Ableton playback started.", EventPriority::Important},
    {"transport_stop", "Playback Stopped",
     "Ableton playback stopped.", EventPriority::Important},
    {"transport_snapshot", "Transport Snapshot",
     "Ableton transport state changed.", EventPriority::Coalescible},
    {"transport_changed", "Transport Changed",
     "Ableton transport state changed.", EventPriority::Coalescible},
    {"playback_state_changed", "Playback State Changed",
     "Ableton playback state changed.", EventPriority::Coalescible},
    {"beat_time_changed", "Beat Time Changed",
     "Ableton beat position changed.", EventPriority::Coalescible},
    {"tempo_changed", "Tempo Changed",
     "Ableton tempo changed.", EventPriority::Important},
    {"signature_changed", "Meter Changed",
     "The Live Set time signature changed.", EventPriority::Important},
    {"scale_changed", "Key or Scale Changed",
     "The Live Set key or scale changed.", EventPriority::Important},
    {"swing_changed", "Swing Changed",
     "The Live Set swing amount changed.", EventPriority::Important},
    {"groove_changed", "Groove Changed",
     "The Live Set groove amount changed.", EventPriority::Important},
    {"metronome_toggled", "Metronome Toggled",
     "The metronome was toggled.", EventPriority::Coalescible},
    {"loop_toggled", "Loop Toggled",
     "The arrangement loop was toggled.", EventPriority::Coalescible},
    {"recording_state_changed", "Recording State Changed",
     "Ableton recording state changed.", EventPriority::Important},
    {"track_selected", "Track Selected",
     "Ableton selected track changed.", EventPriority::Coalescible},
    {"selected_track_focus_snapshot", "Track Focus Snapshot",
     "Focused detail captured for the selected track.", EventPriority::Coalescible},
    {"focus_changed", "Focus Changed",
     "The focused track or device changed in Ableton.", EventPriority::Coalescible},
    {"track_created", "Track Created",
     "A track was created in Ableton.", EventPriority::Critical},
    {"track_deleted", "Track Deleted",
     "A track was deleted in Ableton.", EventPriority::Critical},
    {"track_list_changed", "Track List Changed",
     "Tracks were added to or removed from the set.", EventPriority::Critical},
    {"track_name_changed", "Track Renamed",
     "A track was renamed in Ableton.", EventPriority::Critical},
    {"track_duplicated", "Track Duplicated",
     "A track was duplicated in Ableton.", EventPriority::Critical},
    {"track_muted", "Track Muted",
     "A track was muted in Ableton.", EventPriority::Critical},
    {"track_unmuted", "Track Unmuted",
     "A track was unmuted in Ableton.", EventPriority::Critical},
    {"track_soloed", "Track Soloed",
     "A track was soloed in Ableton.", EventPriority::Critical},
    {"track_unsoloed", "Track Unsoloed",
     "A track was unsoloed in Ableton.", EventPriority::Critical},
    {"track_armed", "Track Armed",
     "A track was armed for recording in Ableton.", EventPriority::Critical},
    {"track_unarmed", "Track Unarmed",
     "A track was unarmed in Ableton.", EventPriority::Critical},
    {"track_frozen", "Track Frozen",
     "A track was frozen in Ableton.", EventPriority::Critical},
    {"track_flattened", "Track Flattened",
     "A frozen track was flattened to audio in Ableton.", EventPriority::Critical},
    {"track_unfrozen", "Track Unfrozen",
     "A frozen track was thawed back to its instrument in Ableton.", EventPriority::Important},
    {"track_color_changed", "Track Color Changed",
     "A track's color changed in Ableton.", EventPriority::Coalescible},
    {"group_focused", "Group Focused",
     "A group track was focused.", EventPriority::Coalescible},
    {"tracks_grouped", "Tracks Grouped",
     "Tracks were grouped in Ableton.", EventPriority::Critical},
    {"track_ungrouped", "Tracks Ungrouped",
     "A track group was dissolved in Ableton.", EventPriority::Critical},
    {"return_track_added", "Return Track Added",
     "A return track was added in Ableton.", EventPriority::Critical},
    {"track_routing_changed", "Routing Changed",
     "A track's input or output routing changed.", EventPriority::Important},
    {"device_added", "Device Added",
     "A device was added to a track.", EventPriority::Critical},
    {"device_removed", "Device Removed",
     "A device was removed from a track.", EventPriority::Critical},
    {"device_chain_changed", "Signal Chain Changed",
     "The device chain on a track changed.", EventPriority::Critical},
    {"device_event", "Device Event",
     "Ableton device event received.", EventPriority::Coalescible},
    {"device_selected", "Device Selected",
     "Ableton selected device changed.", EventPriority::Important},
    {"device_toggled", "Device Toggled",
     "A device was turned on or off.", EventPriority::Important},
    {"device_preset_changed", "Preset Changed",
     "A device preset was changed.", EventPriority::Important},
    {"macro_mapped", "Macro Mapped",
     "A macro control was mapped to a parameter.", EventPriority::Important},
    {"rack_variation_stored", "Rack Variation Stored",
     "A device rack variation was stored.", EventPriority::Important},
    {"rack_variation_tavrined", "Rack Variation Recalled",
     "A device rack variation was recalled.", EventPriority::Important},
    {"rack_variation_deleted", "Rack Variation Deleted",
     "A device rack variation was deleted.", EventPriority::Important},
    {"parameter_changed", "Parameter Changed",
     "A device parameter was adjusted.", EventPriority::Important},
    {"device_parameter_changed", "Parameter Changed",
     "A device parameter was adjusted.", EventPriority::Important},
    {"automation_created", "Automation Created",
     "Automation was written on a parameter in Ableton.", EventPriority::Critical},
    {"automation_edited", "Automation Edited",
     "Existing automation was edited in Ableton.", EventPriority::Important},
    {"automation_deleted", "Automation Deleted",
     "Automation was removed from a parameter in Ableton.", EventPriority::Coalescible},
    {"clip_created", "Clip Created",
     "A clip was created in Ableton.", EventPriority::Critical},
    {"clip_deleted", "Clip Deleted",
     "A clip was deleted in Ableton.", EventPriority::Critical},
    {"sample_added", "Sample Added",
     "A sample was added to a track in Ableton.", EventPriority::Critical},
    {"audio_clip_added", "Audio Clip Added",
     "An audio clip was added to a track in Ableton.", EventPriority::Critical},
    {"midi_clip_created", "MIDI Clip Created",
     "A MIDI clip was created in Ableton.", EventPriority::Critical},
    {"audio_clip_recorded", "Audio Recorded",
     "Audio was recorded into an armed Ableton track.", EventPriority::Critical},
    {"midi_clip_recorded", "MIDI Recorded",
     "MIDI was recorded into an armed Ableton track.", EventPriority::Critical},
    {"clip_notes_changed", "Notes Changed",
     "The notes in a MIDI clip were edited in Ableton.", EventPriority::Critical},
    {"clip_launched", "Clip Launched",
     "An Ableton clip was launched.", EventPriority::Important},
    {"clip_stopped", "Clip Stopped",
     "An Ableton clip was stopped.", EventPriority::Coalescible},
    {"clip_renamed", "Clip Renamed",
     "A clip was renamed in Ableton.", EventPriority::Important},
    {"clip_moved", "Clip Moved",
     "A clip was moved in the arrangement.", EventPriority::Coalescible},
    {"clip_resized", "Clip Resized",
     "A clip's arrangement length changed.", EventPriority::Coalescible},
    {"clip_duplicated", "Clip Duplicated",
     "A clip was duplicated in Ableton.", EventPriority::Important},
    {"clip_recording_started", "Clip Recording Started",
     "Ableton clip recording started.", EventPriority::Critical},
    {"clip_recording_stopped", "Clip Recording Stopped",
     "Ableton clip recording stopped.", EventPriority::Critical},
    {"warp_mode_changed", "Warp Mode Changed",
     "A clip's warp mode changed in Ableton.", EventPriority::Important},
    {"warp_markers_changed", "Warp Markers Changed",
     "An audio clip's warp timing changed in Ableton.", EventPriority::Important},
    {"clip_gain_changed", "Clip Gain Changed",
     "An audio clip's gain changed in Ableton.", EventPriority::Important},
    {"clip_pitch_changed", "Clip Pitch Changed",
     "An audio clip's pitch changed in Ableton.", EventPriority::Important},
    {"clip_loop_changed", "Clip Loop Changed",
     "An audio clip's loop changed in Ableton.", EventPriority::Important},
    {"clip_markers_changed", "Clip Boundaries Changed",
     "An audio clip's start or end marker changed in Ableton.", EventPriority::Important},
    {"audio_clip_changed", "Audio Clip Changed",
     "An audio clip property changed in Ableton.", EventPriority::Important},
    {"clip_consolidated", "Clip Consolidated",
     "Clips were consolidated in Ableton.", EventPriority::Important},
    {"clip_event", "Clip Event",
     "Ableton clip event received.", EventPriority::Coalescible},
    {"scene_launched", "Scene Launched",
     "An Ableton scene was launched.", EventPriority::Important},
    {"scene_changed", "Scene Changed",
     "Ableton scene selection changed.", EventPriority::Coalescible},
    {"scene_created", "Scene Created",
     "A scene was created in Ableton.", EventPriority::Critical},
    {"scene_renamed", "Scene Renamed",
     "A scene was renamed in Ableton.", EventPriority::Important},
    {"scene_deleted", "Scene Deleted",
     "A scene was deleted in Ableton.", EventPriority::Important},
    {"follow_action_fired", "Follow Action",
     "A clip follow action fired in Ableton.", EventPriority::Coalescible},
    {"volume_changed", "Volume Changed",
     "A track's volume changed.", EventPriority::Important},
    {"pan_changed", "Pan Changed",
     "A track's pan changed.", EventPriority::Important},
    {"send_changed", "Send Changed",
     "A track send level changed.", EventPriority::Important},
    {"crossfader_changed", "Crossfader Changed",
     "The crossfader position changed.", EventPriority::Coalescible},
    {"crossfade_assignment_changed", "Crossfade Assignment Changed",
     "A track's crossfade assignment changed.", EventPriority::Important},
    {"recording_started", "Recording Started",
     "Recording started in Ableton.", EventPriority::Critical},
    {"recording_stopped", "Recording Stopped",
     "Recording stopped in Ableton.", EventPriority::Critical},
    {"take_comped", "Take Comped",
     "A take was comped in Ableton.", EventPriority::Important},
    {"live_set_snapshot", "Live Set Snapshot",
     "Ableton live set snapshot received.", EventPriority::Important},
    {"session_snapshot", "Session Snapshot",
     "Ableton session snapshot received.", EventPriority::Critical},
    {"session_snapshot_started", "Session Snapshot Started",
     "Manual deep session snapshot started.", EventPriority::Important},
    {"session_snapshot_completed", "Session Snapshot Completed",
     "Manual deep session snapshot completed.", EventPriority::Important},
    {"project_context", "Project Name Captured",
     "Ableton project name captured.", EventPriority::Important},
    {"project_saved", "Project Saved",
     "The Live Set was saved.", EventPriority::Important},
    {"project_file_changed", "Project File Changed",
     "Ableton project file activity was detected.", EventPriority::Important},
    {"cue_point_added", "Song Section Marked",
     "A locator was added to the Arrangement.", EventPriority::Important},
    {"cue_point_renamed", "Song Section Renamed",
     "An Arrangement locator was renamed.", EventPriority::Important},
    {"cue_point_moved", "Song Section Moved",
     "An Arrangement locator moved to another beat.", EventPriority::Important},
    {"cue_point_deleted", "Song Section Removed",
     "An Arrangement locator was deleted.", EventPriority::Important},
    {"locator_added", "Locator Added",
     "A locator marker was added in the arrangement.", EventPriority::Important},
    {"arrangement_section_changed", "Arrangement Section Changed",
     "The arrangement section changed.", EventPriority::Coalescible},
    {"creative_decision", "Creative Decision",
     "A creative decision marker was received.", EventPriority::Critical},
    {"raw_max_message", "Raw Max Message",
     "Raw Max message received for debugging.", EventPriority::Coalescible},
}};

// Membership does not follow from priority: bridge_started is Critical and listed here, while
// clip_moved is Coalescible and absent, hence creative. A type added to the catalog counts as
// creative unless it is named here too. The size must match the names and the declaration in the
// header: a larger one would fill the end with empty views, which is_creative would match against
// an empty type and the SQL list would write as ''.
const std::array<std::string_view, 23> NON_CREATIVE_EVENT_TYPES = {
    "heartbeat", "bridge_started", "bridge_stopped", "raw_max_message", "project_context",
    "project_saved", "live_set_snapshot", "session_snapshot", "session_snapshot_started",
    "session_snapshot_completed", "transport_snapshot", "selected_track_focus_snapshot",
    "focus_changed", "track_selected", "device_selected", "group_focused", "transport_changed",
    "transport_play", "transport_stop", "playback_state_changed", "beat_time_changed",
    "loop_toggled", "metronome_toggled",
};
// clang-format on

namespace {

// Every captured event looks its type up several times: an index instead of a walk over the rows.
// The first row of a type is the one found, as a walk in row order finds it.
const CatalogEntry* find(std::string_view event_type) {
  // Built once, on the first call; the language makes threads that arrive meanwhile wait until it
  // is complete. After that it is const and only read, so lookups from several threads need no
  // lock.
  static const auto index = [] {
    // Keys are views of the type texts in the rows and values are pointers to the rows, so no text
    // is copied. Both stay valid because the catalog is const and has static storage.
    std::unordered_map<std::string_view, const CatalogEntry*> rows;
    // The loop variable has to be a reference: with a copy, &entry would point at a local that is
    // gone after the round. emplace leaves an existing key alone, so a repeated type would keep
    // its earlier row, whereas assigning through operator[] would keep the last one.
    for (const auto& entry : EVENT_CATALOG) rows.emplace(entry.event_type, &entry);
    return rows;
  }();
  // The index is keyed by views, so the search hashes the caller's text without building a
  // std::string, and the view is needed only during the call.
  auto found = index.find(event_type);
  // Null stands for a type without a row. The title, description and priority lookups each turn it
  // into their own fallback, so callers outside do not meet it.
  return found == index.end() ? nullptr : found->second;
}

}  // namespace

// Returns an owned string because the fallback is put together at run time and has no constant to
// point at. normalize_event_json calls this only for a message without a title key, so a title
// sent with the event stays as it is.
std::string title_for_event_type(std::string_view event_type) {
  if (const auto* entry = find(event_type)) return std::string(entry->title);
  // The raw type stays visible in the text: an event that names no type is normalized to "unknown"
  // and so gets "Tavrin Event: unknown".
  return "Tavrin Event: " + std::string(event_type);
}

// Works as title_for_event_type does, with the row's sentence in place of its title. The
// normalizer asks for the two separately, so a message that brings only its own title still gets
// the catalog description.
std::string description_for_event_type(std::string_view event_type) {
  if (const auto* entry = find(event_type)) return std::string(entry->description);
  // The type "foo" gives "Tavrin event received: foo". The type is neither escaped nor shortened,
  // so the text grows with what was sent.
  return "Tavrin event received: " + std::string(event_type);
}

// The priority depends on the type alone, not on the event's content: clip_created gives Critical,
// tempo_changed Important and beat_time_changed Coalescible.
EventPriority priority_for_event_type(std::string_view event_type) {
  if (const auto* entry = find(event_type)) return entry->priority;
  // A new event type sent before it has a catalog row is therefore treated like a heartbeat when
  // priorities are compared.
  return EventPriority::Coalescible;
}

// Decides by exclusion and does not consult the catalog: a type without a row, say "foo", is
// creative even though its priority is Coalescible.
bool is_creative(std::string_view event_type) {
  // A plain walk over 23 short names; a creative type is compared with all of them, since none
  // matches. Whole texts are compared, not prefixes, which is why session_snapshot_started needs
  // its own entry beside session_snapshot.
  for (auto name : NON_CREATIVE_EVENT_TYPES)
    if (name == event_type) return false;
  return true;
}

// The result begins 'heartbeat','bridge_started' and ends with 'metronome_toggled', in table
// order. It has no parentheses, so the query has to supply them. The string is built anew on each
// call.
std::string non_creative_sql_list() {
  std::string out;
  for (auto name : NON_CREATIVE_EVENT_TYPES) {
    // The text is empty only in the first round, since each round adds at least the two quotes.
    // The comma thus falls between names, with none at the start or the end.
    if (!out.empty()) out += ',';
    // Names go in unescaped, which holds only while no name in the table contains a single quote:
    // one would end the SQL literal early.
    out += '\'';
    out += name;
    out += '\'';
  }
  return out;
}

}  // namespace tavrin::event_catalog
