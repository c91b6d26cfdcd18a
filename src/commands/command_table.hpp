// The one table of the commands the core offers, with the mode each runs in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::commands {

// Immediate commands run in order on the command thread; task commands on the worker pool.
enum class Mode { Immediate, Task };

struct CommandSpec {
  std::string_view name;
  Mode mode;
  // The longest argument text the command takes; a longer one is refused before it is parsed.
  std::size_t max_args_bytes = SIZE_MAX;
};

// Commands whose arguments are a path and a few ids or flags: a path is at most 4,096 bytes, six
// times that when every byte is written as a JSON escape.
inline constexpr std::size_t PATH_ARGS_BYTES = 64 << 10;

inline constexpr Mode I = Mode::Immediate;
inline constexpr Mode T = Mode::Task;

inline constexpr std::array<CommandSpec, 105> COMMAND_TABLE = {{
    // capture store
    {"export_capture_bundle", T},
    // shell and live capture
    {"get_bridge_metrics", I}, {"get_connection_status", I}, {"get_keep_in_tray", I},
    {"get_open_set_music", I}, {"send_desktop_notification", I}, {"set_keep_in_tray", I},
    // session projection and read models
    {"close_report", I}, {"get_capture_script_versions", T}, {"get_note_edits", T}, {"get_observed_saves", T},
    {"get_parameter_changes", T}, {"get_project_schema", T}, {"get_session_change_counts", T},
    {"get_timeline_clip_events", T}, {"list_creative_moments", T}, {"load_session_events", T},
    {"load_report_items", T}, {"load_report_lines", T}, {"load_report_take", T}, {"load_report_view", T},
    {"load_take_page", T}, {"load_version_bundle", T}, {"load_changelog_sitting", T}, {"load_changelog_evidence", T},
    {"find_changelog_evidence", T},
    {"materialize_session_schema", T}, {"save_session_change_counts", T},
    {"write_text_file", I},
    // Live Set files and song export
    {"export_song", T}, {"get_als_file_times", T}, {"get_als_presets", T}, {"get_signature", T},
    {"list_project_als_files", T}, {"list_set_samples", T}, {"open_set_in_live", T},
    {"preview_song_export", T},
    // project library, takes, planner and notes
    {"add_report_reflection", I}, {"archive_project", I}, {"assign_session_to_project", I},
    {"connect_project_folder", T, PATH_ARGS_BYTES}, {"create_planner_task", I}, {"create_project", I},
    {"delete_planner_task", I}, {"delete_producer_note", T}, {"delete_report_reflection", I},
    {"delete_saved_session", I}, {"get_achievement_facts", T}, {"import_producer_notes", T},
    {"list_planner_tasks", T}, {"list_producer_notes", T}, {"list_projects", T},
    {"list_report_reflections", T}, {"list_saved_sessions", T}, {"new_take_for_project", I},
    {"open_take_for_open_file", I}, {"refresh_project_folder_metadata", T}, {"relink_take", I},
    {"rename_capture", I}, {"rename_project", I}, {"rescan_project_folder", T},
    {"save_producer_note", T}, {"start_new_session", I}, {"suggest_music_folders", T},
    {"unarchive_project", I}, {"update_planner_task", I}, {"update_report_reflection", I},
    // folder organizer
    {"cancel_organize", I}, {"interrupted_organize_runs", T}, {"latest_organize_run", T},
    {"list_organize_candidates", T, PATH_ARGS_BYTES}, {"organize_folder_summaries", T}, {"plan_organize_projects", T},
    {"recover_organize_run", T}, {"run_organize", T}, {"undo_organize", T},
    // release organizer
    {"delete_organizer_project", I}, {"export_organizer_preview", I}, {"get_organizer_waveforms", T},
    {"list_organizer_projects", T},
    {"move_organizer_bounce", I}, {"read_organizer_audio", T, PATH_ARGS_BYTES}, {"save_organizer_project", I},
    // release sharing
    {"import_shared_release", I, PATH_ARGS_BYTES}, {"phone_connect", T}, {"phone_disconnect", T}, {"phone_list", T},
    {"share_cancel", I}, {"share_commit", T}, {"share_prepare", T}, {"share_revoke", T},
    {"share_status", I},
    // setup, updates and problem reports
    {"capture_report_snapshot", T}, {"check_for_app_update", T}, {"complete_onboarding", I},
    {"detect_bridge_install_targets", I}, {"get_diagnostic_facts", I}, {"get_open_with_ableton", I},
    {"install_app_update", T}, {"install_bridge", I, PATH_ARGS_BYTES}, {"is_onboarding_complete", I},
    {"is_remote_script_installed", I, PATH_ARGS_BYTES}, {"report_sending_available", I}, {"send_problem_report", T},
    {"set_open_with_ableton", I},
}};

// The table entry of an exact, case-sensitive name.
std::optional<CommandSpec> find_command(std::string_view name);

}  // namespace tavrin::commands
