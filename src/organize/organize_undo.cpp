/*
 * Takes back a finished run by replaying its journal in reverse. The journal decides what is
 * undone, while the plan read by `read_plan` only supplies project names and folders. For each
 * project `undo_run` first lets `reason_to_keep` compare the disk with the journal, then brings
 * the history back, then hands the project's lines to `roll_back` and appends a mark to the
 * journal. Those marks carry the state between calls: a later undo skips marked projects and
 * judges the others afresh. The outcome gathers in an `UndoReport`, which `undo_report_json` turns
 * into text.
 */
#include "organize/organize_undo.hpp"

#include <algorithm>
#include <tuple>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/outside_json.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_history_hook.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_kept_copy.hpp"
#include "organize/organize_rollback.hpp"
#include "organize/organize_run_folders.hpp"
#include "sets/file_references.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
using organize_projects::normalize;

// Compares whole path components, so `/music/Song 2/a.als` isn't taken to lie inside
// `/music/Song`, as a plain text prefix test would have it. An empty folder has no components and
// would match every path, so callers must rule it out first.
bool starts_with_components(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (const auto& part : folder) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

std::string changed_after(std::string_view path) { return fmt::format("{} changed after organizing, so it was kept.", path); }

// A file that can't be examined counts as different, which sends the caller on to compare
// contents.
bool same_size_and_time(const fs::path& a, const fs::path& b) {
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_size == second.st_size && first.st_mtim.tv_sec == second.st_mtim.tv_sec &&
         first.st_mtim.tv_nsec == second.st_mtim.tv_nsec;
}

// The copy took its source's dates, so of a copy and its source that differ, the one saved later
// is the one the producer changed.
const std::string& changed_one(const entry::Copied& copied) {
  struct stat source {}, copy {};
  if (::stat(copied.from.c_str(), &source) != 0 || ::stat(copied.to.c_str(), &copy) != 0) return copied.to;
  // The tuples compare seconds first and nanoseconds only on a tie: a source at 100 s 5 ns is
  // newer than a copy at 100 s 3 ns. Equal times name the copy.
  auto newer = std::tie(source.st_mtim.tv_sec, source.st_mtim.tv_nsec) > std::tie(copy.st_mtim.tv_sec, copy.st_mtim.tv_nsec);
  return newer ? copied.from : copied.to;
}

// Why a project must stay organized, or none. A set is fine when it is as verified, or when it is
// gone and its original is back at its old place (an undo cut short). A copy is fine when it is
// gone or still matches its source; a copy whose source is gone is the only one left.
std::optional<std::string> reason_to_keep(std::span<const Entry> lines) {
  // Collected in journal order, because a verified set carries no link to its original: the second
  // `SetVerified` belongs to the second `Archived`.
  std::vector<const entry::Archived*> archived;
  for (const auto& line : lines)
    if (auto* a = std::get_if<entry::Archived>(&line)) archived.push_back(a);
  size_t k = 0;
  for (const auto& line : lines) {
    auto* verified = std::get_if<entry::SetVerified>(&line);
    if (!verified) continue;
    // Counted before the checks, so a set that passes still uses up its number and the later pairs
    // stay aligned.
    const size_t pair = k++;
    auto print = fingerprint(verified->path);
    if (print && print->bytes == verified->bytes && print->crc == verified->crc) continue;
    // Reached when the set differs from its record or gives no fingerprint. A set still at its
    // path is therefore kept even if it couldn't be read, and a missing one passes only when its
    // paired original exists.
    bool put_back = !path_exists(verified->path) && pair < archived.size() && path_exists(archived[pair]->from);
    if (!put_back) return changed_after(verified->path);
  }
  for (const auto& line : lines) {
    auto* copied = std::get_if<entry::Copied>(&line);
    if (!copied || !path_exists(copied->to)) continue;
    if (!path_exists(copied->from)) return changed_after(copied->to);
    // Matching size and time settle it without reading the files. Contents are compared only when
    // those differ, so a file that was merely touched doesn't hold its project back.
    if (!same_size_and_time(copied->from, copied->to) && !same_contents(copied->from, copied->to))
      return changed_after(changed_one(*copied));
  }
  return std::nullopt;
}

// The index of the first `HistoryMoved` line, or none when the project moved no history and
// `undo_run` can skip that step.
std::optional<uint64_t> history_index(std::span<const Entry> lines) {
  for (const auto& line : lines)
    if (auto* moved = std::get_if<entry::HistoryMoved>(&line)) return moved->index;
  return std::nullopt;
}

}  // namespace

std::expected<StoredPlan, std::string> read_plan(const fs::path& run_dir) {
  auto text = read_run_file(run_dir / PLAN_FILE);
  if (!text) return std::unexpected("couldn't read the journal: " + text.error());
  auto value = outside_json::parse(*text);
  if (!value) return std::unexpected("couldn't read the journal: " + value.error());
  auto unreadable = [](std::string_view why) { return std::unexpected(fmt::format("couldn't read the journal: {}", why)); };
  if (!value->is_object()) return unreadable("the plan isn't an object");
  auto projects = value->find("projects");
  if (projects == value->end()) return unreadable("missing field `projects`");
  if (!projects->is_array()) return unreadable("`projects` isn't a list");
  StoredPlan plan;
  for (const auto& project : *projects) {
    if (!project.is_object()) return unreadable("a project isn't an object");
    auto name = project.find("name");
    if (name == project.end() || !name->is_string()) return unreadable("a project has no `name`");
    StoredProject stored{name->get<std::string>(), ""};
    auto folder = project.find("folder");
    // An absent `folder` is accepted and stays empty, but one of the wrong type fails the whole
    // plan.
    if (folder != project.end()) {
      if (!folder->is_string()) return unreadable("a project's `folder` isn't text");
      stored.folder = folder->get<std::string>();
    }
    plan.projects.push_back(std::move(stored));
  }
  return plan;
}

std::expected<UndoReport, std::string> undo_run(const fs::path& journal_root, std::string_view run_id,
                                                const std::optional<std::string>& open_set, HistoryHook* history) {
  auto run_dir = run_dir_for(journal_root, run_id);
  if (!run_dir) return std::unexpected(run_dir.error());
  auto journal = Journal::open(*run_dir / JOURNAL_FILE);
  if (!journal) return std::unexpected(journal.error());
  auto plan = read_plan(*run_dir);
  if (!plan) return std::unexpected(plan.error());
  // Without this line the run was cut short, and its projects may be half made.
  if (!has_line<entry::RunEnded>(journal->entries()))
    return std::unexpected(std::string("This organize didn't finish. Recover it first."));
  // Checked before any project is touched, so one open set refuses the whole undo. Projects
  // without a folder are skipped, since an empty path would match whatever is open.
  if (open_set) {
    const fs::path open = normalize(fs::path(*open_set));
    for (const auto& project : plan->projects)
      if (!project.folder.empty() && starts_with_components(open, normalize(fs::path(project.folder))))
        return std::unexpected(fmt::format("{} is open in Ableton. Close it, then undo.", open.string()));
  }

  UndoReport report;
  // The spans are positions in the journal's list. They stay right during the loop because new
  // lines are added at the end.
  const auto spans = project_spans(journal->entries());
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    if (!span->done || span->undone) continue;
    const std::string name = span->index < plan->projects.size() ? plan->projects[span->index].name : "";
    // A copy of the lines: appending below may move the journal's list.
    std::vector<Entry> lines(journal->entries().begin() + static_cast<std::ptrdiff_t>(span->start),
                                   journal->entries().begin() + static_cast<std::ptrdiff_t>(span->end));
    if (auto reason = reason_to_keep(lines)) {
      report.kept.push_back({name, *reason});
      continue;
    }
    // The library first: a project whose history can't come back keeps its files too.
    if (auto index = history_index(lines); index && history) {
      if (auto restored = history->restore_history(run_id, *index); !restored) {
        report.kept.push_back(
            {name, fmt::format("Tavrin couldn't put back this project's history, so it was kept: {}", restored.error())});
        continue;
      }
      // The history is already back, so its line is dropped before `roll_back`, which gets the
      // same hook and would otherwise meet it again.
      std::erase_if(lines, [](const Entry& e) { return std::holds_alternative<entry::HistoryMoved>(e); });
    }
    // Problems here don't stop the undo: the project is still marked undone, and what couldn't be
    // put back is listed in `unrestored`.
    auto problems = roll_back(lines, run_id, history, report.restored_beside);
    report.unrestored.insert(report.unrestored.end(), problems.begin(), problems.end());
    // Written only after the rollback. If the undo is cut short in between, the project still
    // counts as organized and is gone through again, and `reason_to_keep` accepts its missing sets
    // because their originals are back.
    if (auto written = journal->append(entry::ProjectUndone{span->index}); !written)
      return std::unexpected(written.error());
    report.restored.push_back(name);
  }

  // Read again, because the loop has appended `ProjectUndone` lines that the earlier spans don't
  // know about.
  const auto now = project_spans(journal->entries());
  bool partly_organized = std::any_of(now.begin(), now.end(), [](const ProjectSpan& s) { return s.done && !s.undone; });
  // With projects A and B, keeping B leaves the copy in place even though A is back. A later undo
  // that puts B back finds nothing organized and nothing kept, and removes it then. The
  // `CopyRemoved` line stops a further undo from doing so twice.
  if (!has_line<entry::CopyRemoved>(journal->entries()) && !partly_organized && report.kept.empty()) {
    auto copy = copy_entries(journal->entries());
    if (!copy.empty()) {
      auto problems = roll_back(copy, run_id, history, report.restored_beside);
      report.unrestored.insert(report.unrestored.end(), problems.begin(), problems.end());
      if (auto written = journal->append(entry::CopyRemoved{}); !written) return std::unexpected(written.error());
    }
  }
  return report;
}

std::string undo_report_json(const UndoReport& r) {
  nlohmann::ordered_json out;
  out["restored"] = r.restored;
  out["kept"] = failures_json(r.kept);
  out["unrestored"] = r.unrestored;
  out["restoredBeside"] = r.restored_beside;
  // Paths may hold bytes that aren't valid UTF-8. The `replace` handler swaps them for a
  // replacement character, where the default one would throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrin::organize_execute
