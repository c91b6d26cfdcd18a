/*
 * Lists the audio files that a set in a project refers to. The command looks up the project's
 * folder, checks that the set lies in it, reads the set's references and turns them into rows with
 * a name, a resolved path or null, and the path as written. The library is held for the lookup
 * alone, not while the set is read. Default-preset and legacy references are left out, as are
 * names without a known audio extension.
 */
#include "sets/set_samples.hpp"

#include <mutex>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "library/project_store.hpp"
#include "organize/organize_folder.hpp"
#include "sets/als_presets.hpp"
#include "sets/set_listing.hpp"

namespace tavrin::set_samples {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view AUDIO_EXTENSIONS[] = {"wav", "wave", "aif", "aiff", "flac", "mp3", "m4a", "aac", "ogg"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Judged by the last extension alone: Kick.WAV counts, Kick.wav.asd doesn't, nor does a name
// without a dot.
bool is_audio_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = ascii_lower(name.substr(dot + 1));
  for (auto known : AUDIO_EXTENSIONS)
    if (ext == known) return true;
  return false;
}

}  // namespace

// Compares component by component, so /p/Song 2/a.als isn't inside /p/Song; a path counts as
// within itself. It looks at the paths' text and not at the disk, so links and ".." must be
// resolved beforehand.
bool is_within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o) {
    // A trailing separator shows up as an empty last component; it names no folder of its own.
    if (o->empty() && std::next(o) == outer.end()) break;
    if (i == inner.end() || *o != *i) return false;
    ++i;
  }
  return true;
}

std::vector<SetSample> samples_from_refs(const std::vector<organize_projects::RawRef>& refs,
                                         const fs::path& set_folder) {
  std::vector<SetSample> samples;
  std::unordered_set<std::string> seen;
  for (const auto& ref : refs) {
    if (ref.in_default_preset || ref.relative_path_type == 7 || ref.legacy) continue;
    const std::string& written = unicode_text::trim(ref.relative_path).empty() ? ref.path : ref.relative_path;
    // Either kind of slash ends a folder name, so Samples\Kick.wav gives Kick.wav.
    size_t slash = written.find_last_of("/\\");
    std::string name(unicode_text::trim(slash == std::string::npos ? written : written.substr(slash + 1)));
    if (name.empty() || !is_audio_name(name)) continue;
    std::optional<std::string> resolved;
    if (auto file = organize_projects::resolve(ref, set_folder)) resolved = utf8::path_text(*file);
    // A file referred to several times gives one row, from its first reference. The key ignores
    // case, and an unresolved path also has its slashes unified, so Samples\Kick.wav and
    // samples/kick.wav count as one.
    std::string key = resolved ? *resolved : written;
    if (!resolved)
      for (char& c : key)
        if (c == '\\') c = '/';
    if (!seen.insert(unicode_text::to_lower(key)).second) continue;
    samples.push_back(SetSample{std::move(name), std::move(resolved), written});
  }
  return samples;
}

// The extension is checked before the disk is touched. Both paths are then made canonical, so a
// link inside the project that leads out of it is refused as not in the project.
std::expected<std::vector<SetSample>, std::string> list_set_samples(const fs::path& project_folder,
                                                                     std::string_view als_path) {
  const fs::path set_path{std::string(als_path)};
  if (!set_listing::has_als_extension(set_path))
    return std::unexpected(std::string(NOT_A_SET));
  std::error_code ec;
  fs::path canonical_set = fs::canonical(set_path, ec);
  if (ec) return std::unexpected(std::string(SET_GONE));
  fs::path canonical_folder = fs::canonical(project_folder, ec);
  if (ec) return std::unexpected(std::string(FOLDER_GONE));
  if (!is_within(canonical_folder, canonical_set) || !fs::is_regular_file(canonical_set, ec))
    return std::unexpected(std::string(NOT_IN_PROJECT));

  // Read what was checked: a link swapped after the check cannot send the read elsewhere.
  auto xml = als_presets::read_set_xml(utf8::path_text(canonical_set));
  if (!xml) return std::unexpected(std::move(xml.error()));
  auto refs = organize_projects::read_file_refs(*xml);
  if (!refs) return std::unexpected(std::move(refs.error()));
  // Gets the folder of the path as it was passed in, not of the canonical one.
  return samples_from_refs(*refs, set_path.parent_path());
}

void to_json(nlohmann::ordered_json& out, const SetSample& sample) {
  out = nlohmann::ordered_json::object();
  out["name"] = sample.name;
  // null marks a file that couldn't be resolved; its row is kept, and written_path still shows
  // what the set says.
  out["path"] = sample.path ? nlohmann::ordered_json(*sample.path) : nlohmann::ordered_json(nullptr);
  out["written_path"] = sample.written_path;
}

namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

CommandResult list_set_samples_command(const json& args, CommandEnv& env) {
  auto project_id = commands::arg<std::string>(args, "list_set_samples", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto als_path = commands::path_arg(args, "list_set_samples", "alsPath");
  if (!als_path) return std::unexpected(als_path.error());

  std::expected<std::optional<std::string>, std::string> stored;
  {
    ReadLibrary reading(*env.app.storage);
    stored = storage::project_ableton_path(reading.state, *project_id);
  }
  if (!stored) return fail(stored.error());
  // A project without a stored path and a path that yields no folder end in the same error.
  std::optional<std::string> folder = *stored ? organize_folder_of(**stored) : std::nullopt;
  if (!folder) return fail(NO_FOLDER);

  auto samples = list_set_samples(*folder, *als_path);
  if (!samples) return fail(ctx_file(samples.error(), "ALS_SAMPLES_READ", "Reading the samples in the set", *als_path));
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& sample : *samples) rows.push_back(sample);
  return commands::CommandReply{rows.dump(-1, ' ', false, json::error_handler_t::replace)};
}

}  // namespace

void register_set_samples_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("list_set_samples", list_set_samples_command);
}

}  // namespace tavrin::set_samples
