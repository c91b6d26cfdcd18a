/*
 * Fills one dispatcher with the commands of the program's modules. run() does not call the
 * function itself but hands it to the command router's constructor, which happens before the
 * set-up hook opens the library. A registrar gets nothing but the dispatcher, so it must not count
 * on configured storage at that point. The calls pass no results to each other and return nothing,
 * so a failed registration cannot be reported through a return value.
 */
#include "app/register_commands.hpp"

#include "capture/capture_bundle.hpp"
#include "capture/connection_state.hpp"
#include "capture/take_commands.hpp"
#include "library/library_commands.hpp"
#include "organize/organize_commands.hpp"
#include "organize/organize_run_commands.hpp"
#include "projection/projection_commands.hpp"
#include "read_models/read_model_commands.hpp"
#include "releases/release_commands.hpp"
#include "sets/open_in_live.hpp"
#include "sets/preset_commands.hpp"
#include "sets/project_signature.hpp"
#include "sets/set_listing_commands.hpp"
#include "sets/set_samples.hpp"
#include "setup/install_commands.hpp"
#include "setup/launch_commands.hpp"
#include "setup/updates_commands.hpp"
#include "sharing/share_commands.hpp"
#include "sharing/share_import_commands.hpp"
#include "setup/diagnostics_commands.hpp"
#include "setup/report_send_commands.hpp"
#include "setup/report_snapshot_commands.hpp"
#include "shell/close_to_tray.hpp"
#include "shell/text_file_export.hpp"
#include "song_export/song_export_commands.hpp"

namespace tavrin::commands {

// Each module that offers commands exposes one `register_<module>_commands(Dispatcher&)`
// and is listed here; a command of the table that nobody registers answers "not found".
void register_all_commands(Dispatcher& dispatcher) {
  // Calls without a qualifier find their function in tavrin::commands, the namespace of this file
  // and of Dispatcher; qualified ones are looked up from here outwards, which also reaches the
  // module namespaces directly under tavrin.
  register_als_preset_commands(dispatcher);
  capture_bundle::register_capture_bundle_commands(dispatcher);
  capture_listener::register_connection_commands(dispatcher);
  close_to_tray::register_close_to_tray_commands(dispatcher);
  setup::register_install_commands(dispatcher);
  setup::register_launch_commands(dispatcher);
  open_in_live::register_open_in_live_commands(dispatcher);
  report_export::register_report_export_commands(dispatcher);
  song_export::register_song_export_commands(dispatcher);
  register_take_commands(dispatcher);
  // The library namespace has five registrars. Dropping one of these calls still compiles and
  // shows only when one of its commands is asked for.
  library::register_library_commands(dispatcher);
  library::register_planner_commands(dispatcher);
  library::register_note_commands(dispatcher);
  library::register_reflection_commands(dispatcher);
  library::register_achievement_commands(dispatcher);
  register_projection_commands(dispatcher);
  als_listing::register_als_listing_commands(dispatcher);
  set_samples::register_set_samples_commands(dispatcher);
  signature::register_signature_commands(dispatcher);
  register_read_model_commands(dispatcher);
  releases::register_release_commands(dispatcher);
  organize_projects::register_organize_plan_commands(dispatcher);
  organize_execute::register_organize_run_commands(dispatcher);
  updates::register_update_commands(dispatcher);
  share_import::register_share_import_commands(dispatcher);
  diagnostics::register_diagnostics_commands(dispatcher);
  report_snapshot::register_report_snapshot_commands(dispatcher);
  report_send::register_report_send_commands(dispatcher);
  share_commands::register_share_commands(dispatcher);
}

}  // namespace tavrin::commands
