/*
 * Finds the run that can be offered for undo and writes it as JSON. latest_run looks at the last
 * recorded run alone: when that one can't be opened, has not ended or has no project left
 * organized, the answer is none and older runs are not tried. stored_source adds the source folder
 * from the run's stored plan.
 */
#include "organize/organize_latest_run.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/outside_json.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_rollback.hpp"
#include "organize/organize_run_folders.hpp"

namespace tavrin::organize_execute {

namespace fs = std::filesystem;

std::string stored_source(const fs::path& run_dir) {
  auto text = read_run_file(run_dir / PLAN_FILE);
  if (!text) return "";
  auto plan = outside_json::parse(*text);
  if (!plan || !plan->is_object()) return "";
  auto source = plan->find("source");
  if (source == plan->end() || !source->is_string()) return "";
  return source->get<std::string>();
}

std::optional<RunSummary> latest_run(const fs::path& journal_root) {
  auto runs = recorded_runs(journal_root);
  if (runs.empty()) return std::nullopt;
  const fs::path run_dir = journal_root / runs.back();
  auto journal = Journal::open(run_dir / JOURNAL_FILE);
  if (!journal) return std::nullopt;
  const auto& lines = journal->entries();
  if (!has_line<entry::RunEnded>(lines)) return std::nullopt;
  uint64_t organized = 0;
  // Three projects done and one of them undone count as 2.
  for (const auto& span : project_spans(lines))
    if (span.done && !span.undone) ++organized;
  if (organized == 0) return std::nullopt;
  const entry::RunStarted* started = nullptr;
  // The assignment resets `started` on each line, so it is null after the loop when no line
  // matched.
  for (const auto& line : lines)
    if ((started = std::get_if<entry::RunStarted>(&line))) break;
  if (!started) return std::nullopt;
  return RunSummary{runs.back(), stored_source(run_dir), started->destination, organized};
}

std::string run_summary_json(const std::optional<RunSummary>& summary) {
  // No run is the JSON text null, not an empty object.
  if (!summary) return "null";
  nlohmann::ordered_json out;
  out["runId"] = summary->run_id;
  out["source"] = summary->source;
  out["destination"] = summary->destination;
  out["organized"] = summary->organized;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrin::organize_execute
