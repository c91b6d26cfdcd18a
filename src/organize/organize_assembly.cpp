/*
 * Builds the plan in two passes over the planned songs. The first collects the files each song
 * uses and counts how many songs share each file; the second needs those finished counts to choose
 * between copying and moving. Reserved folder names, counts and files to delete are shared by all
 * songs, while target names inside a project are tracked for each song alone. Sorting and totals
 * come last, once every project is complete.
 */
#include "organize/organize_assembly.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/unicode_text.hpp"

namespace tavrin::organize_projects {
namespace fs = std::filesystem;
using organize_plan::FileAction;
using organize_plan::FileOp;
using organize_plan::OrganizePlan;
using organize_plan::PlannedProject;
using organize_plan::SetOp;
namespace {

// References of this type are passed over in use_of: they are neither planned as files nor
// reported as missing.
constexpr uint8_t BUILTIN_RESOURCE_TYPE = 7;

// A file whose size cannot be read counts as 0 bytes, so planning continues and the totals simply
// leave it out.
uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool blank(std::string_view text) { return unicode_text::trim(text).empty(); }

// What one song's sets use: its files (each once) and, per set, the references that point nowhere.
struct SongUse {
  std::vector<fs::path> files;
  std::unordered_map<std::string, std::vector<std::string>> missing;  // by set path
};

SongUse use_of(const SongGroup& song, const Survey& survey) {
  SongUse use;
  // Shared by all sets of the song, so a sample used by the main set and three backups is listed
  // once. Missing references are kept apart for each set instead.
  std::unordered_set<std::string> seen;
  auto add_set = [&](const fs::path& set) {
    // Relative references are resolved from the set's own folder, or from the source when the set
    // path has no parent.
    const fs::path folder = set.has_parent_path() ? set.parent_path() : survey.source;
    auto& missing = use.missing[set.native()];
    // Relies on the survey holding the references of every main set and backup in a planned song,
    // since the result is dereferenced directly.
    for (const auto& ref : *survey.refs_of(set)) {
      if (ref.in_default_preset || ref.relative_path_type == BUILTIN_RESOURCE_TYPE) continue;
      if (auto file = resolve(ref, folder)) {
        if (seen.insert(path_key(*file)).second) use.files.push_back(std::move(*file));
        continue;
      }
      // The stored path names the missing file, with the relative path as a fallback when it is
      // blank. If both are blank there is nothing to show and the reference is left out; repeats
      // within one set are listed once, in order of first use.
      const std::string& text = blank(ref.path) ? ref.relative_path : ref.path;
      if (!blank(text) && std::find(missing.begin(), missing.end(), text) == missing.end()) missing.push_back(text);
    }
  };
  for (const auto& group : song.sets) {
    add_set(group.main);
    for (const auto& backup : group.backups) add_set(backup);
  }
  return use;
}

// Whether a file below the source lies in a nested Live project, one directory lookup per folder.
class NestedProjects {
 public:
  explicit NestedProjects(fs::path source) : source_(std::move(source)) {}

  // The path of `file` relative to the source when it may move from there, else nothing.
  std::optional<fs::path> relative_if_free(const fs::path& file) {
    // Paths are compared component by component, not as text. With source /music/songs, the file
    // /music/songs2/kick.wav stops at "songs" against "songs2" and is treated as outside.
    auto [src_end, file_it] = std::mismatch(source_.begin(), source_.end(), file.begin(), file.end());
    if (src_end != source_.end()) return std::nullopt;
    fs::path relative;
    for (auto it = file_it; it != file.end(); ++it) relative /= *it;
    fs::path folder = source_;
    // Checks each folder between the source and the file, leaving out the file name. For source /m
    // and file /m/A Project/Samples/kick.wav these are /m/A Project and /m/A Project/Samples. The
    // source itself is not checked, so its being a project does not hold its files back.
    for (auto it = file_it; it != file.end() && std::next(it) != file.end(); ++it) {
      folder /= *it;
      auto [cached, added] = cache_.try_emplace(folder.native(), false);
      if (added) cached->second = is_live_project(folder);
      if (cached->second) return std::nullopt;
    }
    // Empty when the file path is the source itself, which has no place inside a project.
    if (relative.empty()) return std::nullopt;
    return relative;
  }

 private:
  fs::path source_;
  std::unordered_map<std::string, bool> cache_;
};

// Collects files as well as folders, in lower case, so names that differ only in case collide. A
// destination that cannot be opened gives an empty set; an error partway keeps the names read so
// far.
std::unordered_set<std::string> taken_names(const fs::path& destination) {
  std::unordered_set<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(destination, ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.insert(unicode_text::to_lower(file_name_of(it->path())));
  }
  return names;
}

// With "dusk project" and "dusk 2 project" taken, the song "Dusk" gets "Dusk 3 Project". The
// result is reserved at once, so a later song of the same name moves on to the next number.
std::string free_project_name(const std::string& song, std::unordered_set<std::string>& taken) {
  std::string name = song + " Project";
  for (int n = 2; taken.contains(unicode_text::to_lower(name)); ++n) name = song + " " + std::to_string(n) + " Project";
  taken.insert(unicode_text::to_lower(name));
  return name;
}

// The target with its file name numbered: ‹kick.wav› → ‹kick 2.wav›, ‹kick› → ‹kick 2›.
fs::path numbered(const fs::path& target, int n) {
  // Only the last extension is split off, so "loop.v1.wav" becomes "loop.v1 2.wav".
  fs::path name = target.stem();
  name += " " + std::to_string(n);
  name += target.extension();
  return target.parent_path() / name;
}

// Good for one build only, because build() moves the plan out. The survey is held by reference and
// must outlive the builder.
class PlanBuilder {
 public:
  explicit PlanBuilder(const Survey& survey) : survey_(survey), nested_(survey.source), taken_(taken_names(survey.destination)) {}

  OrganizePlan build() {
    std::vector<SongUse> uses;
    for (const auto& song : survey_.planned) {
      uses.push_back(use_of(song, survey_));
      // A file appears once in a song's list, so this counts songs and not sets. All songs must be
      // counted before the first project is built, or a shared file could be planned as a move for
      // the first song.
      for (const auto& file : uses.back().files) ++use_counts_[path_key(file)];
    }
    for (size_t i = 0; i < survey_.planned.size(); ++i) plan_.projects.push_back(project(survey_.planned[i], uses[i]));
    // Sorting comes after folder names are given out, so numbers such as "Dusk 2 Project" follow
    // the survey's order. Projects whose names compare equal keep that order too.
    std::stable_sort(plan_.projects.begin(), plan_.projects.end(),
                     [](const PlannedProject& a, const PlannedProject& b) { return name_less(a.name, b.name); });
    plan_.source = path_string(survey_.source);
    plan_.destination = path_string(survey_.destination);
    // True when the source is not a project itself but has sets lying directly in it.
    plan_.source_is_loose = !is_live_project(survey_.source) && !top_level_sets(survey_.source).empty();
    plan_.problems = survey_.problems;
    if (!survey_.moves_allowed) plan_.copy_only_reason = organize_plan::COPY_ONLY_REASON;
    plan_.moves_need_space = !same_drive(survey_.source, survey_.destination);
    count_totals();
    return std::move(plan_);
  }

 private:
  PlannedProject project(const SongGroup& song, const SongUse& use) {
    PlannedProject project;
    project.name = song.name;
    const fs::path folder = survey_.destination / free_project_name(song.name, taken_);
    project.folder = path_string(folder);
    std::unordered_map<std::string, std::string> targets;  // target key → file key
    for (const auto& file : use.files) add_file(file, folder, targets, project.files);
    for (const auto& group : song.sets) {
      // A main set whose own file name reads as a backup is placed under the group's name; any
      // other main set keeps its file name.
      std::string target = backup_parts(file_name_of(group.main)) ? group.name + ".als" : file_name_of(group.main);
      project.sets.push_back(SetOp{path_string(group.main), path_string(folder / target), false, missing_of(use, group.main)});
      set_bytes_ += size_of(group.main);
    }
    // A second loop, so that all main sets stand before all backups in the project's list.
    for (const auto& group : song.sets)
      for (const auto& backup : group.backups) {
        project.sets.push_back(SetOp{path_string(backup), path_string(folder / "Backup" / backup.filename()), true,
                                     missing_of(use, backup)});
        set_bytes_ += size_of(backup);
      }
    return project;
  }

  static std::vector<std::string> missing_of(const SongUse& use, const fs::path& set) {
    auto found = use.missing.find(set.native());
    return found == use.missing.end() ? std::vector<std::string>{} : found->second;
  }

  void add_file(const fs::path& file, const fs::path& folder, std::unordered_map<std::string, std::string>& targets,
                std::vector<FileOp>& files) {
    const std::string key = path_key(file);
    const bool shared = use_counts_[key] >= 2;
    // Empty for a file that is used elsewhere, lies outside the source or sits in a nested
    // project. Such a file is copied and its original stays.
    std::optional<fs::path> relative = survey_.used_elsewhere.contains(key) ? std::nullopt : nested_.relative_if_free(file);
    const bool movable = relative.has_value();
    // A movable file used by one song is moved. Used by two songs, it is copied into both and its
    // original is listed for deletion afterwards, as a move for the first song would leave nothing
    // for the second. When moves are not allowed, everything is copied and nothing is deleted.
    const FileAction action = shared || !survey_.moves_allowed || !movable ? FileAction::Copy : FileAction::Move;
    const bool delete_after = survey_.moves_allowed && movable && shared;
    if (delete_after) note_delete(file);

    // Movable files keep their path relative to the source. Others keep only their file name, so a
    // sample from another folder lands at Samples/Imported/kick.wav.
    const fs::path target =
        movable ? *relative : fs::path(is_audio(file) ? "Samples" : "Presets") / "Imported" / file.filename();
    fs::path candidate = target;
    // Numbering restarts from the original target each time, so three different files called
    // kick.wav become kick.wav, "kick 2.wav" and "kick 3.wav", not "kick 2 3.wav". A name already
    // held by this same file counts as free.
    for (int n = 2;; ++n) {
      auto found = targets.find(path_key(candidate));
      if (found == targets.end() || found->second == key) break;
      candidate = numbered(target, n);
    }
    targets[path_key(candidate)] = key;
    const fs::path to = folder / candidate;
    files.push_back(FileOp{path_string(file), path_string(to), action, size_of(file)});

    fs::path companion = file;
    // The suffix is added to the full name, giving kick.wav.asd. The companion follows its
    // sample's final name, for example "kick 2.wav.asd", and shares its action and deletion.
    companion += ".asd";
    if (!is_audio(file) || !is_regular(companion)) return;
    fs::path companion_to = to;
    companion_to += ".asd";
    files.push_back(FileOp{path_string(companion), path_string(companion_to), action, size_of(companion)});
    if (delete_after) note_delete(companion);
  }

  void note_delete(const fs::path& file) {
    // Each song sharing a file arrives here, and the key set keeps the original from being listed
    // twice.
    if (delete_keys_.insert(path_key(file)).second) plan_.delete_after.push_back(path_string(file));
  }

  void count_totals() {
    auto& totals = plan_.totals;
    // Collects texts across all projects, so one missing sample named by five sets adds 1 to
    // missing_references but 5 to sets_with_missing. Backups count among those sets.
    std::unordered_set<std::string> missing;
    totals.projects = plan_.projects.size();
    for (const auto& project : plan_.projects) {
      for (const auto& set : project.sets) {
        ++(set.is_backup ? totals.backups : totals.sets);
        if (!set.missing.empty()) ++totals.sets_with_missing;
        missing.insert(set.missing.begin(), set.missing.end());
      }
      // Companion files are entries of their own here and add to the file counts and bytes.
      for (const auto& file : project.files) {
        const bool moved = file.action == FileAction::Move;
        ++(moved ? totals.files_moved : totals.files_copied);
        (moved ? totals.bytes_moved : totals.bytes_copied) += file.bytes;
      }
    }
    totals.missing_references = missing.size();
    totals.bytes_sets = set_bytes_;
  }

  const Survey& survey_;
  NestedProjects nested_;
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, uint64_t> use_counts_;
  std::unordered_set<std::string> delete_keys_;
  uint64_t set_bytes_ = 0;
  OrganizePlan plan_;
};

}  // namespace

OrganizePlan assemble_plan(const Survey& survey) { return PlanBuilder(survey).build(); }

}  // namespace tavrin::organize_projects
