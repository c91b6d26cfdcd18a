/*
 * Builds one reply row per project in two stages. Planning looks only at file metadata: it picks a
 * set and marks the row as read or missing. Reading then fills in the sound from worker threads,
 * and lowers the status to unreadable where that fails. The modification time and size taken while
 * planning are handed to the cached reader with the path, so the planned row must keep them
 * together. A failed set costs only its own row, while a failure to list the projects ends the
 * command.
 */
#include "sets/project_signature.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "capture/saved_records.hpp"
#include "commands/args.hpp"
#include "core/processors.hpp"
#include "library/project_store.hpp"
#include "shell/logging.hpp"

namespace tavrin::signature {

std::optional<SetStamp> set_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return SetStamp{uint64_t(st.st_mtim.tv_sec) * 1000 + uint64_t(st.st_mtim.tv_nsec) / 1'000'000, uint64_t(st.st_size)};
}

PlannedRow plan_row(const SavedProject& project) {
  PlannedRow planned;
  ProjectSignature& row = planned.row;
  row.project_id = project.id;
  row.project_name = project.display_name;
  row.archived = project.archived_at_ms.has_value();

  std::vector<std::string> paths;
  for (const auto& take : project.captures)
    if (take.als_path) paths.push_back(*take.als_path);
  // Sorting comes first because std::unique removes only neighbouring duplicates. The byte order
  // also settles ties in the loop below.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // Counted before the files are looked up, so distinct paths whose files are gone still count as
  // versions.
  row.version_count = paths.size();

  for (const auto& path : paths) {
    auto stamp = set_stamp(path);
    if (!stamp) continue;
    // ">=": the paths come in byte order, so on equal times the later one wins.
    if (!row.modified_ms || stamp->modified_ms >= *row.modified_ms) {
      row.als_path = path;
      row.modified_ms = stamp->modified_ms;
      planned.size = stamp->size;
    }
  }
  row.status = row.als_path ? STATUS_READ : STATUS_MISSING;
  return planned;
}

// 16 processors give 4 workers, 3 give 3, and a count of 0 is treated as unknown and gives 2.
size_t worker_count(std::optional<size_t> processors) {
  if (!processors || *processors == 0) return FALLBACK_WORKERS;
  return std::min(*processors, MAX_WORKERS);
}

namespace {

// One row under construction behind its own lock; one worker at a time fills it.
struct Slot {
  std::mutex mutex;
  PlannedRow planned;
};

void fill_slot(Slot& slot) {
  std::lock_guard lock(slot.mutex);
  ProjectSignature& row = slot.planned.row;
  // A row without a chosen set keeps the missing status it was planned with.
  if (!row.als_path || !row.modified_ms) return;
  std::string failure;
  try {
    auto sound = als_sound::read_set_sound_cached(*row.als_path, *row.modified_ms, slot.planned.size);
    if (sound) {
      row.sound = std::move(*sound);
      return;
    }
    failure = std::move(sound.error());
  } catch (const std::exception& error) {
    // Running out of memory on one huge set must not end the whole reply.
    failure = fmt::format("cannot read {}: {}", *row.als_path, error.what());
  }
  shell::logger()->warn("signature: {}", failure);
  // The path and time stay in the row, so the reply still tells which set could not be read.
  row.status = STATUS_UNREADABLE;
}

}  // namespace

std::vector<ProjectSignature> read_rows(std::vector<PlannedRow> rows, size_t workers) {
  // The vector is given its full size at once because a Slot holds a mutex and cannot be moved,
  // which rules out growing it later.
  std::vector<Slot> slots(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) slots[i].planned = std::move(rows[i]);

  // Each fetch_add hands out an index once, so no two workers fill the same slot. With 3 slots and
  // 2 workers, indexes 0 to 2 are filled, and 3 and 4 tell the workers to stop.
  std::atomic<size_t> next{0};
  auto work = [&slots, &next] {
    for (size_t i = next.fetch_add(1); i < slots.size(); i = next.fetch_add(1)) fill_slot(slots[i]);
  };
  {
    // Leaving this block joins the threads. That must happen before the rows are moved out below,
    // and while the slots and the counter, which the workers hold by reference, still exist.
    std::vector<std::jthread> group;
    group.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
      try {
        group.emplace_back(work);
      } catch (const std::system_error& error) {
        shell::logger()->warn("signature: could not start a reader thread: {}", error.what());
        // The threads already started share the remaining rows through the counter, so fewer
        // workers means slower reading but no lost rows.
        break;
      }
    }
    // Without any worker the call's own thread reads; otherwise it only waits.
    if (group.empty()) work();
  }

  std::vector<ProjectSignature> out;
  out.reserve(slots.size());
  for (auto& slot : slots) out.push_back(std::move(slot.planned.row));
  return out;
}

std::expected<std::vector<ProjectSignature>, std::string> project_signatures(AppState& app) {
  std::expected<std::vector<SavedProject>, std::string> projects;
  {
    ReadLibrary reading(*app.storage);
    projects = storage::list_projects(reading.state, true);
  }
  if (!projects) return std::unexpected(std::move(projects.error()));

  std::vector<PlannedRow> rows;
  rows.reserve(projects->size());
  for (const auto& project : *projects) rows.push_back(plan_row(project));
  return read_rows(std::move(rows), worker_count(available_processors()));
}

// The same keys are written for each row, with null for an absent path, time or sound, so a reader
// need not test whether a key exists.
void to_json(nlohmann::ordered_json& out, const ProjectSignature& row) {
  using ordered = nlohmann::ordered_json;
  out = ordered::object();
  out["project_id"] = row.project_id;
  out["project_name"] = row.project_name;
  out["archived"] = row.archived;
  out["als_path"] = row.als_path ? ordered(*row.als_path) : ordered(nullptr);
  out["modified_ms"] = row.modified_ms ? ordered(*row.modified_ms) : ordered(nullptr);
  out["version_count"] = row.version_count;
  out["status"] = row.status;
  if (row.sound)
    als_sound::to_json(out["sound"], *row.sound);
  else
    out["sound"] = nullptr;
}

namespace {

commands::CommandResult get_signature(const commands::json&, commands::CommandEnv& env) {
  auto rows = project_signatures(env.app);
  if (!rows) return commands::fail(rows.error());
  nlohmann::ordered_json reply = nlohmann::ordered_json::array();
  // emplace_back appends a null element and returns a reference to it, which to_json then turns
  // into the row's object in place.
  for (const auto& row : *rows) to_json(reply.emplace_back(), row);
  return commands::CommandReply{reply.dump(-1, ' ', false, commands::json::error_handler_t::replace)};
}

}  // namespace

void register_signature_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("get_signature", get_signature);
}

}  // namespace tavrin::signature
