// Commands that read a take's moments, clip timeline, saves, script versions and change
// counts, store change counts, and read version bundles, a take's Report records, the
// Report's first view and the Changelog reader's sittings.
#pragma once

#include <cstddef>

namespace tavrin::commands {
class Dispatcher;

// list_creative_moments, get_timeline_clip_events, get_observed_saves,
// get_capture_script_versions, get_session_change_counts, save_session_change_counts,
// load_version_bundle, load_report_take, load_take_page, load_report_view, load_report_lines,
// load_report_items, load_changelog_sitting, load_changelog_evidence, find_changelog_evidence
void register_read_model_commands(Dispatcher& dispatcher);

// How many times the Report's memory has been given back, on the screen's close or after its idle
// time. The let-go runs on a thread of its own: this is how one can tell it has run.
std::size_t report_memory_let_go_count();

}  // namespace tavrin::commands
