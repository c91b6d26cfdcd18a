// Commands that read a take's moments, clip timeline, saves, script versions and change
// counts, store change counts, and read version bundles, a take's Report records, the
// Report's first view and the Changelog reader's sittings.
#pragma once

namespace tavrin::commands {
class Dispatcher;

// list_creative_moments, get_timeline_clip_events, get_observed_saves,
// get_capture_script_versions, get_session_change_counts, save_session_change_counts,
// load_version_bundle, load_report_take, load_take_page, load_report_view, load_report_lines,
// load_report_items, load_changelog_sitting, load_changelog_evidence, find_changelog_evidence
void register_read_model_commands(Dispatcher& dispatcher);

}  // namespace tavrin::commands
