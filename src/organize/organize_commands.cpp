/*
 * Answers the organizer's planning requests by decoding the arguments, handing the folder work to
 * the suggestion and planning functions, and turning the results into JSON. Listing songs and
 * summarizing folders keep nothing between calls. Planning also stores its plan in a shared slot
 * and replies with the id it was stored under.
 */
#include "organize/organize_commands.hpp"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "library/project_store.hpp"
#include "organize/organize_folder.hpp"
#include "organize/organize_survey.hpp"
#include "organize/reviewed_plan.hpp"
#include "organize/song_suggestions.hpp"

namespace tavrin::organize_projects {
namespace {

namespace fs = std::filesystem;
using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

constexpr const char* INVALID_UTF8_PATH = "path contains invalid UTF-8 characters";

// Looks at the main set and the backups of every song. JSON text has to be UTF-8, so a single bad
// path makes the caller refuse the whole list.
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
  auto path = commands::path_arg(args, "list_organize_candidates", "path");
  if (!path) return std::unexpected(path.error());
  // The trimmed path is used both for reading the folder and in the error text, so a message names
  // the folder that was really tried.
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
    ReadLibrary reading(*env.app.storage);
    projects = storage::list_projects(reading.state, false);
  }
  if (!projects) return fail(projects.error());
  std::unordered_map<std::string, SplitCandidate> examined;
  nlohmann::ordered_json reply = nlohmann::ordered_json::array();
  for (const auto& project : *projects) {
    // Projects without a set path, or whose path leads to no folder to organize, are left out
    // without an error.
    if (!project.ableton_path) continue;
    auto folder = organize_folder_of(*project.ableton_path);
    if (!folder) continue;
    // Each folder is examined once per call. Two projects in the same folder share that one disk
    // check, yet each gets its own summary with its own projectId.
    auto [found, added] = examined.try_emplace(*folder, SplitCandidate::Neither);
    if (added) found->second = split_candidate(fs::path(*folder));
    if (found->second == SplitCandidate::Neither) continue;
    nlohmann::ordered_json summary;
    summary["projectId"] = project.id;
    summary["folder"] = *folder;
    // Folders of neither kind were skipped above, so false here means the other kind of split
    // candidate.
    summary["loose"] = found->second == SplitCandidate::LooseSets;
    reply.push_back(std::move(summary));
  }
  // Bytes that are not valid UTF-8 are replaced in the output, so one odd folder name does not
  // make the whole reply fail.
  return commands::CommandReply{reply.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// One song choice: {"name", "sets"} (other keys ignored) or a two-element array [name, sets].
std::expected<SongChoice, std::string> song_choice_from(const json& value) {
  using commands::detail::Decode;
  // Both accepted shapes only set these pointers into the given value, so the decoding below is
  // shared and the same type errors apply to an object and to an array.
  const json* name = nullptr;
  const json* sets = nullptr;
  if (value.is_object()) {
    auto found_name = value.find("name");
    auto found_sets = value.find("sets");
    if (found_name == value.end()) return std::unexpected(std::string("missing field `name`"));
    if (found_sets == value.end()) return std::unexpected(std::string("missing field `sets`"));
    name = &*found_name;
    sets = &*found_sets;
  } else if (value.is_array() && value.size() == 2) {
    name = &value[0];
    sets = &value[1];
  } else {
    return commands::detail::wrong(value, "struct SongChoice");
  }
  auto decoded_name = Decode<std::string>::from(*name);
  if (!decoded_name) return std::unexpected(decoded_name.error());
  auto decoded_sets = Decode<std::vector<std::string>>::from(*sets);
  if (!decoded_sets) return std::unexpected(decoded_sets.error());
  return SongChoice{std::move(*decoded_name), std::move(*decoded_sets)};
}

// Has three outcomes: an empty optional when "songs" is absent or null, a list when it decodes,
// and a failure otherwise. An empty array gives an empty list, which the planner receives as
// something different from no choice.
std::expected<std::optional<std::vector<SongChoice>>, commands::CommandFailure> song_choices(const json& args) {
  auto found = args.find("songs");
  if (found == args.end() || found->is_null()) return std::nullopt;
  // Wraps each detail with the command and argument name, so errors from nested items still point
  // to "songs".
  auto bad = [](std::string_view detail) { return commands::detail::invalid("plan_organize_projects", "songs", detail); };
  if (!found->is_array()) return std::unexpected(bad(commands::detail::wrong(*found, "a sequence").error()));
  std::vector<SongChoice> choices;
  for (const auto& item : *found) {
    auto choice = song_choice_from(item);
    // The first choice that fails to decode ends the request; choices read before it are dropped.
    if (!choice) return std::unexpected(bad(choice.error()));
    choices.push_back(std::move(*choice));
  }
  return choices;
}

// Milliseconds since the system clock's epoch, held at 0 if the clock is set to an earlier time.
int64_t clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

CommandResult plan_organize_projects(const json& args, CommandEnv&) {
  auto path = commands::path_arg(args, "plan_organize_projects", "path");
  if (!path) return std::unexpected(path.error());
  auto songs = song_choices(args);
  if (!songs) return std::unexpected(songs.error());
  auto destination = commands::optional_arg<std::string>(args, "plan_organize_projects", "destination");
  if (!destination) return std::unexpected(destination.error());

  const std::string trimmed(unicode_text::trim(*path));
  // Stays empty when the destination is absent or only blanks, so both reach the planner as no
  // destination chosen.
  std::optional<fs::path> chosen;
  if (*destination && !unicode_text::trim(**destination).empty())
    chosen = fs::path(std::string(unicode_text::trim(**destination)));
  auto plan = plan_organize_into(fs::path(trimmed), *songs, chosen);
  if (!plan) return fail(ctx_file(plan.error(), "ORGANIZE_PLAN", "Planning how to organize the folder", trimmed));
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  // The JSON must be made before the next line, which moves the plan into the slot.
  auto plan_json = organize_plan::plan_to_json(*plan);
  auto id = organize_plan_slot().store(clock_ms(), std::move(*plan));
  // If the plan cannot be stored the request fails, so a reply that shows a plan also carries an
  // id for it.
  if (!id) return fail(id.error());
  reply["planId"] = *id;
  reply["plan"] = std::move(plan_json);
  return commands::ok(reply);
}

}  // namespace

void register_organize_plan_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("list_organize_candidates", list_organize_candidates);
  dispatcher.add("organize_folder_summaries", organize_folder_summaries);
  dispatcher.add("plan_organize_projects", plan_organize_projects);
}

}  // namespace tavrin::organize_projects
