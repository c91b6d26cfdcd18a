#include "organize/organize_commands.hpp"

#include <mutex>
#include <unordered_map>

#include "capture/app_state.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "library/project_store.hpp"
#include "organize/organize_folder.hpp"
#include "organize/song_suggestions.hpp"

namespace tavrin::organize_projects {
namespace {

namespace fs = std::filesystem;
using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

constexpr const char* INVALID_UTF8_PATH = "path contains invalid UTF-8 characters";

bool carries_invalid_path(const std::vector<SongGroup>& songs) {
  for (const auto& song : songs)
    for (const auto& group : song.sets) {
      if (!utf8::is_valid(group.main.native())) return true;
      for (const auto& backup : group.backups)
        if (!utf8::is_valid(backup.native())) return true;
    }
  return false;
}

CommandResult list_organize_candidates(const json& args, CommandEnv&) {
  auto path = commands::arg<std::string>(args, "list_organize_candidates", "path");
  if (!path) return std::unexpected(path.error());
  const std::string trimmed(unicode_text::trim(*path));
  auto songs = list_song_suggestions(fs::path(trimmed));
  if (!songs) return fail(ctx_file(songs.error(), "ORGANIZE_SCAN", "Reading the folder", trimmed));
  if (carries_invalid_path(*songs)) return fail(INVALID_UTF8_PATH);
  nlohmann::ordered_json reply = nlohmann::ordered_json::array();
  for (const auto& song : *songs) {
    nlohmann::ordered_json item;
    to_json(item, song);
    reply.push_back(std::move(item));
  }
  return commands::ok(reply);
}

CommandResult organize_folder_summaries(const json&, CommandEnv& env) {
  std::expected<std::vector<SavedProject>, std::string> projects;
  {
    // Held for the listing only: folders may sit on a slow or sleeping drive.
    std::lock_guard lock(env.app.storage->mutex);
    projects = storage::list_projects(env.app.storage->value, false);
  }
  if (!projects) return fail(projects.error());
  std::unordered_map<std::string, SplitCandidate> examined;
  nlohmann::ordered_json reply = nlohmann::ordered_json::array();
  for (const auto& project : *projects) {
    if (!project.ableton_path) continue;
    auto folder = organize_folder_of(*project.ableton_path);
    if (!folder) continue;
    auto [found, added] = examined.try_emplace(*folder, SplitCandidate::Neither);
    if (added) found->second = split_candidate(fs::path(*folder));
    if (found->second == SplitCandidate::Neither) continue;
    nlohmann::ordered_json summary;
    summary["projectId"] = project.id;
    summary["folder"] = *folder;
    summary["loose"] = found->second == SplitCandidate::LooseSets;
    reply.push_back(std::move(summary));
  }
  return commands::CommandReply{reply.dump(-1, ' ', false, json::error_handler_t::replace)};
}

}  // namespace

void register_organize_plan_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("list_organize_candidates", list_organize_candidates);
  dispatcher.add("organize_folder_summaries", organize_folder_summaries);
}

}  // namespace tavrin::organize_projects
