/*
 * Turns command arguments into either a preview or a finished zip. An export checks the
 * destination, plans, and packs each set in memory before it creates a temporary zip in the
 * destination's folder, so a refusal up to that point leaves nothing on disk. The temporary is
 * filled and checked first, and only then renamed over the chosen file. The inner steps fail with
 * plain text; preview and export_song add the code, the action and a path before the command
 * handlers pass it on.
 */
#include "song_export/song_export_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/app_state.hpp"
#include "capture/connection_state.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "core/command_error.hpp"
#include "core/file_replacement.hpp"
#include "core/utf8.hpp"
#include "sets/file_references.hpp"
#include "sets/set_rewrite.hpp"
#include "shell/dialogs.hpp"
#include "shell/logging.hpp"
#include "song_export/zip_export.hpp"

namespace tavrin::song_export {
namespace fs = std::filesystem;
namespace {

// The comparison ignores ASCII case, so "Song.ZIP" passes. A name that is only ".zip" has its dot
// at position 0 and is refused, as is a name without a dot.
bool has_zip_extension(const fs::path& path) {
  auto name = utf8_file_name(path);
  if (!name) return false;
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return equals_ascii_ci(std::string_view(*name).substr(dot + 1), "zip");
}

// stat follows symbolic links, so a link to a folder counts as one. A path that can't be examined
// counts as no folder.
bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<fs::path> as_paths(const std::vector<std::string>& texts) {
  return std::vector<fs::path>(texts.begin(), texts.end());
}

// The temporary zip beside the destination, created exclusively so that no file Tavrin did not
// make is ever truncated; a taken name gets a random part.
std::expected<fs::path, std::string> create_temporary(const fs::path& folder, const std::string& name) {
  auto temporary = file_replacement::create_temporary(folder, name, 0644);
  if (!temporary)
    return std::unexpected(fmt::format("Couldn't create {}: {}", utf8::path_text(folder / fmt::format(".{}.tmp", name)),
                                       temporary.error()));
  // Only the path is handed on: write_and_verify opens the file again by name, and from here
  // run_export has to see it renamed or removed.
  return std::move(temporary->path);
}

std::expected<ExportResult, std::string> run_export(const std::vector<std::string>& als_paths,
                                                    const std::string& output_text, bool allow_missing) {
  const fs::path output(output_text);
  if (!has_zip_extension(output)) return std::unexpected(std::string("Save the export as a .zip file."));
  const fs::path folder = output.parent_path();
  // A bare name such as "Song.zip" has an empty parent path and is refused, because both the
  // temporary file and the relinked paths need a folder to sit in.
  if (folder.empty() || !is_folder(folder))
    return std::unexpected(std::string("Choose an existing folder for the export."));

  auto planned = plan(as_paths(als_paths));
  if (!planned) return std::unexpected(planned.error());
  const ExportPreview& preview = planned->preview;
  if (!preview.missing.empty() && !allow_missing)
    return std::unexpected(
        fmt::format("{} file(s) these sets use are missing, so the export stopped.", preview.missing.size()));
  // The final rename replaces whatever file is at the output path, so an output that names one of
  // the files to be packed is refused before anything is written.
  const std::string output_key = normalized_key(output);
  for (const auto& file : preview.files)
    if (organize_projects::path_key(fs::path(file.source)) == output_key)
      return std::unexpected(std::string("Save the export somewhere other than one of the set's own files."));

  // Relinked sets point into a folder named after the project beside the zip, where unpacking it
  // in place puts them. For /out/Demo.zip and project "Song", Samples/Imported/a.wav becomes
  // /out/Song/Samples/Imported/a.wav.
  const auto targets = relink_targets(preview.files, folder / preview.project_name);
  // Every set is packed before the temporary zip exists, so a set that can't be read or rewritten
  // needs no cleanup. The compressed sets all stay in memory until the zip is checked.
  std::vector<PackedSet> packed;
  for (const auto& set : planned->sets) {
    auto one = pack_set(set, targets);
    if (!one) return std::unexpected(one.error());
    packed.push_back(std::move(*one));
  }

  auto temporary = create_temporary(folder, utf8_file_name(output).value_or("export.zip"));
  if (!temporary) return std::unexpected(temporary.error());
  // write_and_verify leaves its file behind when it fails, so it is removed here. replace_with
  // removes the temporary itself, which is why the next step has no unlink.
  if (auto written = write_and_verify(*temporary, *planned, packed); !written) {
    ::unlink(temporary->c_str());
    return std::unexpected(written.error());
  }
  if (auto replaced = replace_with(*temporary, output); !replaced) return std::unexpected(replaced.error());

  // The byte count comes from the plan; it is not the size of the finished zip.
  ExportResult result{utf8::path_text(output), planned->sets.size(), preview.files.size(), preview.total_bytes};
  shell::logger()->info("SONG_EXPORT -> {} sets, {} files, {} bytes", result.set_count, result.file_count,
                        result.total_bytes);
  return result;
}

nlohmann::ordered_json result_json(const ExportResult& result) {
  return nlohmann::ordered_json{{"zipPath", result.zip_path},
                                {"setCount", result.set_count},
                                {"fileCount", result.file_count},
                                {"totalBytes", result.total_bytes}};
}

commands::CommandResult reply(const nlohmann::ordered_json& value) {
  // Names can hold bytes that aren't valid UTF-8; the replace handler substitutes them, where the
  // default one would throw.
  return commands::CommandReply{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace

std::expected<ExportPreview, std::string> preview(const std::vector<std::string>& als_paths,
                                                  const OpenSetReader& read_open_set) {
  auto planned = plan(as_paths(als_paths));
  if (!planned)
    return std::unexpected(ctx_file(planned.error(), READ_CODE, READ_ACTION, als_paths.empty() ? "" : als_paths[0]));
  ExportPreview result = std::move(planned->preview);
  const std::optional<std::string> open_als_path = read_open_set ? read_open_set() : std::nullopt;
  if (open_als_path) {
    const std::string open_key = normalized_key(fs::path(*open_als_path));
    // Finds the position of the open set among the distinct paths, which relies on plan listing
    // each set once in the order given. For A, A, B with B open, the second A is skipped without
    // counting, so B is found at index 1.
    KeySet seen;
    size_t counted = 0;
    for (const auto& path : als_paths) {
      std::string key = normalized_key(fs::path(path));
      if (!seen.insert(key).second) continue;
      if (key == open_key && counted < result.sets.size()) {
        result.open_in_live = result.sets[counted];
        break;
      }
      ++counted;
    }
  }
  return result;
}

std::expected<ExportResult, std::string> export_song(const std::vector<std::string>& als_paths,
                                                     const std::string& output_path, bool allow_missing) {
  auto result = run_export(als_paths, output_path, allow_missing);
  if (!result) return std::unexpected(ctx_file(result.error(), WRITE_CODE, WRITE_ACTION, output_path));
  return result;
}

void register_song_export_commands(commands::Dispatcher& dispatcher) {
  // The reader may capture env by reference because preview calls it before returning and doesn't
  // keep it.
  dispatcher.add("preview_song_export", [](const nlohmann::json& args, commands::CommandEnv& env) {
    auto paths = commands::arg<std::vector<std::string>>(args, "preview_song_export", "alsPaths");
    if (!paths) return commands::CommandResult(std::unexpected(paths.error()));
    // The open set is read once the plan stands, as the link reports it at that moment.
    auto result = preview(*paths, [&env] { return capture_listener::get_status(*env.app.connection).open_als_path; });
    if (!result) return commands::fail(result.error());
    nlohmann::ordered_json out;
    to_json(out, *result);
    return reply(out);
  });
  dispatcher.add("export_song", [](const nlohmann::json& args, commands::CommandEnv&) {
    auto paths = commands::arg<std::vector<std::string>>(args, "export_song", "alsPaths");
    if (!paths) return commands::CommandResult(std::unexpected(paths.error()));
    auto output = commands::path_arg(args, "export_song", "outputPath");
    if (!output) return commands::CommandResult(std::unexpected(output.error()));
    auto allow_missing = commands::arg<bool>(args, "export_song", "allowMissing");
    if (!allow_missing) return commands::CommandResult(std::unexpected(allow_missing.error()));
    // The path must already have been granted through the shell. One that arrives only as an
    // argument is refused before any set is read.
    if (!shell::save_path_granted(*output))
      return commands::fail(ctx_file(shell::SAVE_PATH_NOT_CHOSEN, WRITE_CODE, WRITE_ACTION, *output));
    auto result = export_song(*paths, *output, *allow_missing);
    if (!result) return commands::fail(result.error());
    return reply(result_json(*result));
  });
}

}  // namespace tavrin::song_export
