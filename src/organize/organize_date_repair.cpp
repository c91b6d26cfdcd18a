/*
 * Goes through the recorded organize runs and repairs dates in two steps, first on the sets and
 * then on the project folders. A marker file for each step records that it was carried out, so a
 * later call skips it. Only runs whose journal holds a RunEnded line are touched. The sets go
 * first because the folder step is handed those same files to date the folder from.
 */
#include "organize/organize_date_repair.hpp"

#include <sys/stat.h>

#include "organize/organize_file_steps.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_rollback.hpp"
#include "organize/organize_run_folders.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;

// Keeps projects that were finished and not undone. The spans point into the given entries, so
// that vector must outlive them and stay unchanged.
std::vector<std::span<const Entry>> organized_projects(const std::vector<Entry>& lines) {
  std::vector<std::span<const Entry>> projects;
  for (const auto& span : project_spans(lines))
    if (span.done && !span.undone) projects.push_back(std::span(lines).subspan(span.start, span.end - span.start));
  return projects;
}

// Each verified set paired with the archived original of the same rank; only sets unchanged since
// organizing take the original's dates.
uint64_t give_sets_their_dates(const std::vector<Entry>& lines) {
  uint64_t count = 0;
  for (auto project : organized_projects(lines)) {
    std::vector<const entry::SetVerified*> sets;
    std::vector<const entry::Archived*> originals;
    for (const auto& line : project) {
      if (auto* set = std::get_if<entry::SetVerified>(&line)) sets.push_back(set);
      if (auto* original = std::get_if<entry::Archived>(&line)) originals.push_back(original);
    }
    // Pairs by position and stops at the shorter list: with three verified sets and two archived
    // originals, the third set keeps its dates.
    for (size_t k = 0; k < sets.size() && k < originals.size(); ++k) {
      if (!path_exists(originals[k]->to)) continue;
      auto print = fingerprint(sets[k]->path);
      // Both size and checksum must match the journal. A set saved with other content since then
      // keeps the dates of that later work.
      if (!print || print->bytes != sets[k]->bytes || print->crc != sets[k]->crc) continue;
      if (copy_dates(originals[k]->to, sets[k]->path)) ++count;
    }
  }
  return count;
}

void date_folders(const std::vector<Entry>& lines) {
  for (auto project : organized_projects(lines)) {
    const entry::CreatedDir* first = nullptr;
    std::vector<fs::path> sets;
    for (const auto& line : project) {
      // Only the first directory a project recorded is taken as its folder; later ones are
      // ignored.
      if (auto* created = std::get_if<entry::CreatedDir>(&line); created && !first) first = created;
      if (auto* set = std::get_if<entry::SetVerified>(&line)) sets.emplace_back(set->path);
    }
    if (!first) continue;
    const fs::path folder(first->path);
    struct stat st {};
    // A folder that has since been removed or replaced by a file is skipped.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Adds the sets found in the folder now, so ones missing from the journal also count. A
    // journaled set still in place can appear twice in the list.
    for (const auto& found : sets_in(folder)) sets.emplace_back(found);
    for (const auto& found : sets_in(folder / "Backup")) sets.emplace_back(found);
    date_project_folder(sets, folder);
  }
}

}  // namespace

// The returned count covers sets that were given dates; dated folders are not included.
uint64_t repair_dates(const fs::path& journal_root) {
  uint64_t count = 0;
  for (const auto& id : recorded_runs(journal_root)) {
    const fs::path run = journal_root / id;
    const bool dates_kept = path_exists(run / DATES_KEPT_MARKER), folders_dated = path_exists(run / FOLDERS_DATED_MARKER);
    if (dates_kept && folders_dated) continue;
    auto journal = Journal::open(run / JOURNAL_FILE);
    // A run that cannot be opened or has not ended gets no marker, so the next call looks at it
    // again.
    if (!journal || !has_line<entry::RunEnded>(journal->entries())) continue;
    if (!dates_kept) {
      count += give_sets_their_dates(journal->entries());
      // Written after the step whatever the count, so sets skipped this time are not tried again.
      write_marker(run, DATES_KEPT_MARKER);
    }
    if (!folders_dated) {
      date_folders(journal->entries());
      write_marker(run, FOLDERS_DATED_MARKER);
    }
  }
  return count;
}

}  // namespace tavrin::organize_execute
