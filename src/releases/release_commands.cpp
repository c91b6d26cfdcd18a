#include "releases/release_commands.hpp"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "core/json_text.hpp"
#include "releases/mix_move.hpp"
#include "releases/organizer_audio.hpp"
#include "releases/preview_args.hpp"
#include "releases/preview_export.hpp"
#include "releases/release_deletion.hpp"
#include "releases/release_json.hpp"
#include "releases/release_store.hpp"
#include "shell/dialogs.hpp"

namespace tavrin::releases {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::json;

CommandResult list_command(const json&, CommandEnv& env) {
  std::expected<ReleaseRows, std::string> rows;
  {
    ReadLibrary reading(*env.app.storage);
    rows = list_organizer_projects(reading.state);
  }
  if (!rows) return commands::fail(ctx(rows.error(), "ORGANIZER_LIST", "Reading your releases"));
  // The cover and waveform files are written atomically and named by id, so they are read after
  // the read slot is given back. One release's files at a time are held
  // beside the reply, which holds them all.
  std::string reply = "[";
  for (std::size_t i = 0; i < rows->releases.size(); ++i) {
    if (i) reply += ',';
    // Without waveforms: they are most of the bytes, and the interface loads them for the
    // release on screen (get_organizer_waveforms).
    append_json(reply, attach_asset_files(std::move(rows->releases[i]), rows->assets_dir, Waveforms::LeftOut));
  }
  reply += ']';
  return commands::CommandReply{std::move(reply)};
}

// {mix id: {"peaks", "waveformChannels"}} for every mix of the release; files read after the lock.
CommandResult waveforms_command(const json& args, CommandEnv& env) {
  auto project_id = commands::arg<std::string>(args, "get_organizer_waveforms", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  std::expected<WaveformRows, std::string> rows;
  {
    std::lock_guard lock(env.app.storage->mutex);
    rows = list_release_waveforms(env.app.storage->value, *project_id);
  }
  if (!rows) return commands::fail(ctx(rows.error(), "ORGANIZER_WAVEFORMS", "Reading the release's waveforms"));
  std::string reply = "{";
  for (std::size_t i = 0; i < rows->mixes.size(); ++i) {
    if (i) reply += ',';
    schema_projection::json_text::append_string(reply, rows->mixes[i].bounce.id);
    reply += ':';
    append_waveform_json(reply, with_waveform(std::move(rows->mixes[i]), rows->assets_dir));
  }
  reply += '}';
  return commands::CommandReply{std::move(reply)};
}

// An imported release's manifest as the page sent it: the parsed arguments sort object keys, so
// the manifest is read again from the text with its keys in their order.
std::optional<JsonText> manifest_as_sent(std::string_view args_text) {
  // The text already passed the depth check of the argument reader.
  auto ordered = nlohmann::ordered_json::parse(args_text, nullptr, false);
  if (ordered.is_discarded() || !ordered.is_object()) return std::nullopt;
  auto project = ordered.find("project");
  if (project == ordered.end() || !project->is_object()) return std::nullopt;
  auto manifest = project->find("originManifest");
  if (manifest == project->end() || manifest->is_null()) return std::nullopt;
  return JsonText{manifest->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

CommandResult save_command(std::string_view args_text, CommandEnv& env) {
  constexpr std::string_view NAME = "save_organizer_project";
  auto args = commands::parse_command_args(args_text);
  if (!args) return std::unexpected(commands::CommandFailure{args.error()});
  auto value = commands::arg<json>(*args, NAME, "project");
  if (!value) return std::unexpected(value.error());
  auto project = project_from_json(*value);
  if (!project) return std::unexpected(commands::detail::invalid(NAME, "project", project.error()));
  if (project->origin_manifest) project->origin_manifest = manifest_as_sent(args_text);

  std::lock_guard lock(env.app.storage->mutex);
  auto saved = save_staged_import(env.app.storage->value, *project);
  if (!saved) return commands::fail(ctx(saved.error(), "ORGANIZER_SAVE", "Saving the release"));
  return commands::ok_null();
}

CommandResult delete_command(const json& args, CommandEnv& env) {
  auto project_id = commands::arg<std::string>(args, "delete_organizer_project", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  std::lock_guard lock(env.app.storage->mutex);
  auto deleted = delete_organizer_project(env.app.storage->value, *project_id);
  if (!deleted) return commands::fail(ctx(deleted.error(), "ORGANIZER_DELETE", "Deleting the release"));
  return commands::ok_null();
}

CommandResult move_command(const json& args, CommandEnv& env) {
  constexpr std::string_view NAME = "move_organizer_bounce";
  auto value = commands::arg<json>(args, NAME, "request");
  if (!value) return std::unexpected(value.error());
  auto request = move_request_from_json(*value);
  if (!request) return std::unexpected(commands::detail::invalid(NAME, "request", request.error()));

  std::lock_guard lock(env.app.storage->mutex);
  // An open failure is already coded (LIBRARY_OPEN) and passes unchanged.
  auto connection = env.app.storage->value.open_connection();
  if (!connection) return commands::fail(connection.error());
  auto moved = move_bounce(*connection, *request);
  if (!moved) return commands::fail(ctx(moved.error(), "BOUNCE_MOVE", "Moving the mix to another track"));
  return commands::ok_null();
}

CommandResult read_audio_command(const json& args, CommandEnv&) {
  auto path = commands::path_arg(args, "read_organizer_audio", "path");
  if (!path) return std::unexpected(path.error());
  auto audio = read_organizer_audio(*path);
  if (!audio) return commands::fail(std::move(audio.error()));
  auto file = std::make_shared<const regular_file::OpenFile>(std::move(audio->file));
  return commands::CommandReply{"", true, commands::FileBody{std::move(file), audio->size}};
}

// Release packages: the cover and audio files as the interface sends them.
constexpr std::string_view EXPORT_PREVIEW = "export_organizer_preview";

// Writes only where the save dialog answered during this run (tavrin-cli may name any path).
CommandResult export_preview_command(const json& args, CommandEnv&) {
  release_package::PreviewRequest request;
  auto output = commands::path_arg(args, EXPORT_PREVIEW, "outputPath");
  if (!output) return std::unexpected(output.error());
  auto html = commands::arg<std::string>(args, EXPORT_PREVIEW, "html");
  if (!html) return std::unexpected(html.error());
  auto comments = commands::arg<std::string>(args, EXPORT_PREVIEW, "comments");
  if (!comments) return std::unexpected(comments.error());
  auto manifest = commands::optional_arg<std::string>(args, EXPORT_PREVIEW, "manifest");
  if (!manifest) return std::unexpected(manifest.error());
  auto cover = preview_cover_arg(args, EXPORT_PREVIEW);
  if (!cover) return std::unexpected(cover.error());
  auto files = preview_files_arg(args, EXPORT_PREVIEW);
  if (!files) return std::unexpected(files.error());
  if (!shell::save_path_granted(*output))
    return commands::fail(ctx_file(shell::SAVE_PATH_NOT_CHOSEN, release_package::WRITE_CODE,
                                   release_package::WRITE_ACTION, *output));
  auto exported = release_package::export_preview({std::move(*output), std::move(*html), std::move(*comments),
                                                   std::move(*manifest), std::move(*cover), std::move(*files)});
  if (!exported) return commands::fail(std::move(exported.error()));
  return commands::CommandReply{json(*exported).dump(-1, ' ', false, json::error_handler_t::replace)};
}

}  // namespace

void register_release_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("list_organizer_projects", list_command);
  dispatcher.add("get_organizer_waveforms", waveforms_command);
  dispatcher.add_text("save_organizer_project", save_command);
  dispatcher.add("delete_organizer_project", delete_command);
  dispatcher.add("move_organizer_bounce", move_command);
  dispatcher.add("read_organizer_audio", read_audio_command);
  dispatcher.add(EXPORT_PREVIEW, export_preview_command);
}

}  // namespace tavrin::releases
