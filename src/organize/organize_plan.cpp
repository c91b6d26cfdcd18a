/*
 * Turns an organize plan into JSON text. plan_to_json builds the lists first and moves them into
 * the outer object, and the two text functions print that same object, differing in indentation
 * alone. The ordered type keeps keys as they are inserted, so the order of the assignments is the
 * order in the text.
 */
#include "organize/organize_plan.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::organize_plan {

using nlohmann::ordered_json;

const char* action_text(FileAction action) { return action == FileAction::Move ? "move" : "copy"; }

namespace {

ordered_json strings(const std::vector<std::string>& list) {
  // Starting from an array makes an empty list come out as [], where a default value would be
  // null.
  ordered_json out = ordered_json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

}  // namespace

ordered_json plan_to_json(const OrganizePlan& plan) {
  ordered_json projects = ordered_json::array();
  for (const auto& project : plan.projects) {
    ordered_json sets = ordered_json::array();
    for (const auto& set : project.sets) {
      ordered_json s;
      s["from"] = set.from;
      s["to"] = set.to;
      s["isBackup"] = set.is_backup;
      s["missing"] = strings(set.missing);
      sets.push_back(std::move(s));
    }
    ordered_json files = ordered_json::array();
    for (const auto& file : project.files) {
      ordered_json f;
      f["from"] = file.from;
      f["to"] = file.to;
      f["action"] = action_text(file.action);
      f["bytes"] = file.bytes;
      files.push_back(std::move(f));
    }
    ordered_json p;
    p["name"] = project.name;
    p["folder"] = project.folder;
    p["sets"] = std::move(sets);
    p["files"] = std::move(files);
    projects.push_back(std::move(p));
  }
  ordered_json problems = ordered_json::array();
  for (const auto& problem : plan.problems) {
    ordered_json p;
    p["path"] = problem.path;
    p["reason"] = problem.reason;
    problems.push_back(std::move(p));
  }
  const PlanTotals& t = plan.totals;
  ordered_json totals;
  totals["projects"] = t.projects;
  totals["sets"] = t.sets;
  totals["backups"] = t.backups;
  totals["filesMoved"] = t.files_moved;
  totals["filesCopied"] = t.files_copied;
  totals["bytesMoved"] = t.bytes_moved;
  totals["bytesCopied"] = t.bytes_copied;
  totals["setsWithMissing"] = t.sets_with_missing;
  totals["missingReferences"] = t.missing_references;
  totals["bytesSets"] = t.bytes_sets;

  ordered_json out;
  // stored_source looks this key up again in a run's stored plan and gives "" without it, so
  // renaming it here means changing it there too.
  out["source"] = plan.source;
  out["destination"] = plan.destination;
  out["sourceIsLoose"] = plan.source_is_loose;
  out["projects"] = std::move(projects);
  out["deleteAfter"] = strings(plan.delete_after);
  out["problems"] = std::move(problems);
  // Both branches are wrapped to give the conditional one type; the key stays present, as null,
  // when there is no reason.
  out["copyOnlyReason"] = plan.copy_only_reason ? ordered_json(*plan.copy_only_reason) : ordered_json(nullptr);
  out["movesNeedSpace"] = plan.moves_need_space;
  out["totals"] = std::move(totals);
  return out;
}

// Texts in a plan are already valid UTF-8; `replace` only guards against a stray byte.
std::string plan_compact_text(const OrganizePlan& plan) {
  return plan_to_json(plan).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string plan_file_text(const OrganizePlan& plan) {
  return plan_to_json(plan).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace tavrin::organize_plan
