/*
 * Finds runs whose journal has no "runEnded" line and brings them to an end. interrupted_runs
 * lists them; recover_run takes one, rolls back each project that is neither done nor rolled back,
 * then deals with the kept copy, and writes "runEnded" last. Each project gets its own journal
 * line once it is handled, so a recovery that stops early passes over it next time. Problems from
 * rolling back are collected and returned as texts, while a failed history restore or journal
 * write ends the call.
 */
#include "organize/organize_recovery.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "organize/organize_history_hook.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_kept_copy.hpp"
#include "organize/organize_rollback.hpp"
#include "organize/organize_run_folders.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;

// Also true when the journal holds no project at all.
bool no_project_done(std::span<const Entry> lines) {
  return std::ranges::none_of(project_spans(lines), [](const ProjectSpan& span) { return span.done; });
}

}  // namespace

std::vector<InterruptedRun> interrupted_runs(const fs::path& journal_root) {
  std::vector<InterruptedRun> runs;
  for (const auto& id : recorded_runs(journal_root)) {
    auto journal = Journal::open(journal_root / id / JOURNAL_FILE);
    // A run whose journal can't be opened is left out, just like one that has ended.
    if (!journal || has_line<entry::RunEnded>(journal->entries())) continue;
    InterruptedRun run{id, "", 0, std::nullopt};
    for (const auto& line : journal->entries())
      if (auto* started = std::get_if<entry::RunStarted>(&line)) {
        run.destination = started->destination;
        break;
      }
    // With A done, B rolled back, and C and D open, this gives 1 finished project and "C" as the
    // half-done one, since the first open project is kept.
    for (const auto& span : project_spans(journal->entries())) {
      if (span.done) ++run.finished_projects;
      else if (!span.rolled_back && !run.half_done) run.half_done = span.name;
    }
    runs.push_back(std::move(run));
  }
  return runs;  // recorded_runs sorts by id
}

std::expected<std::vector<std::string>, std::string> recover_run(const fs::path& journal_root, std::string_view run_id,
                                                                 HistoryHook* history) {
  auto run_dir = run_dir_for(journal_root, run_id);
  if (!run_dir) return std::unexpected(run_dir.error());
  auto journal = Journal::open(*run_dir / JOURNAL_FILE);
  if (!journal) return std::unexpected(journal.error());

  std::vector<std::string> result, beside;
  // Last first: projects carried out together may have left several half done.
  const auto spans = project_spans(journal->entries());
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    if (span->done || span->rolled_back) continue;
    // `start` and `end` are offsets into the entries, `end` excluded. The lines are copied because
    // some are erased below, and the journal's own must stay whole.
    std::vector<Entry> lines(journal->entries().begin() + static_cast<std::ptrdiff_t>(span->start),
                             journal->entries().begin() + static_cast<std::ptrdiff_t>(span->end));
    // The library first: when it can't come back, nothing more is touched and the run stays
    // interrupted, so recovering again retries.
    for (const auto& line : lines)
      if (auto* moved = std::get_if<entry::HistoryMoved>(&line); moved && history)
        if (auto restored = history->restore_history(run_id, moved->index); !restored)
          return std::unexpected(restored.error());
    // These were restored just above, so roll_back must not meet them again. Without a hook they
    // stay in the list.
    if (history)
      std::erase_if(lines, [](const Entry& e) { return std::holds_alternative<entry::HistoryMoved>(e); });
    auto problems = roll_back(lines, run_id, history, beside);
    result.insert(result.end(), problems.begin(), problems.end());
    // Written after the files are back: if the work stops before this line, the project still
    // counts as open and is rolled back again.
    if (auto written = journal->append(entry::ProjectRolledBack{span->index, STOPPED_PARTWAY}); !written)
      return std::unexpected(written.error());
  }
  // Without "copyDone" the copy was cut short or never begun; in the second case copy_entries
  // gives no lines. A finished copy stays as soon as one project is done.
  if (!has_line<entry::CopyDone>(journal->entries())) {
    auto problems = roll_back(copy_entries(journal->entries()), run_id, history, beside);
    result.insert(result.end(), problems.begin(), problems.end());
  } else if (!has_line<entry::CopyRemoved>(journal->entries()) && no_project_done(journal->entries())) {
    // A finished copy that no project used: nothing of the run is left to undo, so no undo would
    // ever be offered for it. It goes as undo would take it (a copy changed since is kept).
    auto problems = roll_back(copy_entries(journal->entries()), run_id, history, beside);
    result.insert(result.end(), problems.begin(), problems.end());
    if (auto written = journal->append(entry::CopyRemoved{}); !written) return std::unexpected(written.error());
  }
  // Until this line is written, interrupted_runs keeps listing the run, so it comes after all
  // other work.
  if (auto written = journal->append(entry::RunEnded{true}); !written) return std::unexpected(written.error());
  for (const auto& path : beside)
    result.push_back(fmt::format("{} was put back under this name, because another file now has its original name", path));
  return result;
}

std::string interrupted_runs_json(const std::vector<InterruptedRun>& runs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& run : runs) {
    nlohmann::ordered_json item;
    item["runId"] = run.run_id;
    item["destination"] = run.destination;
    item["finishedProjects"] = run.finished_projects;
    // The key is present either way, null when no project was left half done.
    item["halfDone"] = run.half_done ? nlohmann::ordered_json(*run.half_done) : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(item));
  }
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrin::organize_execute
