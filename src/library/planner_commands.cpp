// The planner's commands: list, create, update and delete dated tasks. Create and update answer
// with plain sentences for the producer (no step code); list and delete are coded.
#include <optional>
#include <string>

#include "commands/args.hpp"
#include "core/unicode_text.hpp"
#include "library/library_commands.hpp"
#include "library/planner_tasks.hpp"
#include "library/storage_call.hpp"

namespace tavrin::library {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

// The arguments as sent, neither trimmed nor checked; validated turns them into the fields that
// may be stored.
struct TaskArguments {
  std::string id;
  std::string title;
  std::string due_date;
  std::string task_type;
  std::optional<std::string> due_time;
  std::optional<std::string> project_id;
  std::optional<std::string> notes;
};

// Shared by create and update. Keys are read in the order listed and the first failure ends the
// reading, required ones before optional ones. The argument keys are camelCase, while the tasks
// sent back use snake_case: dueDate comes in, due_date goes out.
std::expected<TaskArguments, commands::CommandFailure> task_arguments(const json& args, std::string_view command) {
  TaskArguments task;
  // The pointers aim at members of the local task, so one loop can fill them; a new required
  // argument needs a member and an entry here.
  const std::pair<std::string*, const char*> required[] = {
      {&task.id, "id"}, {&task.title, "title"}, {&task.due_date, "dueDate"}, {&task.task_type, "taskType"}};
  for (const auto& [field, key] : required) {
    auto value = commands::arg<std::string>(args, command, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  const std::pair<std::optional<std::string>*, const char*> optional[] = {
      {&task.due_time, "dueTime"}, {&task.project_id, "projectId"}, {&task.notes, "notes"}};
  for (const auto& [field, key] : optional) {
    auto value = commands::optional_arg<std::string>(args, command, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  return task;
}

// The trimmed id and the normalised fields, or the sentence the producer sees.
std::expected<std::pair<std::string, planner::PlannerTaskFields>, std::string> validated(
    const TaskArguments& task, const char* refused_id) {
  // The id is checked first, so a bad id hides any complaint about the other fields. The check
  // gives no reason of its own, which is why each caller passes its own sentence.
  auto id = planner::checked_task_id(task.id);
  if (!id) return std::unexpected(std::string(refused_id));
  auto fields = planner::normalize_planner_task(task.title, task.due_date, task.due_time, task.task_type,
                                                task.project_id, task.notes);
  if (!fields) return std::unexpected(fields.error());
  return std::pair{std::move(*id), std::move(*fields)};
}

CommandResult list_planner_tasks(const json&, CommandEnv& env) {
  auto tasks = coded_read_call(env, "PLANNER_LIST", "Reading your planner",
                                  [](const StorageState& state) { return planner::list_planner_tasks(state); });
  if (!tasks) return fail(tasks.error());
  return commands::CommandReply{planner::to_json_text(*tasks)};
}

// The id comes from the caller and is not generated here. Failures leave by two routes: argument
// errors are returned as they are, while refused fields and storage errors are sentences wrapped
// by fail.
CommandResult create_planner_task(const json& args, CommandEnv& env) {
  auto task = task_arguments(args, "create_planner_task");
  if (!task) return std::unexpected(task.error());
  auto checked = validated(*task, "Could not create this task. Please try again.");
  if (!checked) return fail(checked.error());
  // Reading and checking the arguments is finished by now, so the lock is held for the write
  // alone.
  auto created = under_storage_lock(env, [&](const StorageState& state) {
    return planner::create_planner_task(state, checked->first, checked->second);
  });
  if (!created) return fail(created.error());
  return commands::CommandReply{planner::to_json_text(*created)};
}

// Replaces the whole task instead of merging: every field is written again, so the caller must
// send the values it wants to keep as well as the changed ones.
CommandResult update_planner_task(const json& args, CommandEnv& env) {
  auto task = task_arguments(args, "update_planner_task");
  if (!task) return std::unexpected(task.error());
  // Read apart from the shared arguments because create takes no such key; a new task always
  // starts as not completed.
  auto completed = commands::arg<bool>(args, "update_planner_task", "completed");
  if (!completed) return std::unexpected(completed.error());
  auto checked = validated(*task, "Could not update this task. Please try again.");
  if (!checked) return fail(checked.error());
  auto updated = under_storage_lock(env, [&](const StorageState& state) {
    return planner::update_planner_task(state, checked->first, checked->second, *completed);
  });
  if (!updated) return fail(updated.error());
  return commands::CommandReply{planner::to_json_text(*updated)};
}

// The id is only trimmed, without the length check that create and update apply; one that matches
// no row comes back from the store as a not found error.
CommandResult delete_planner_task(const json& args, CommandEnv& env) {
  auto id = commands::arg<std::string>(args, "delete_planner_task", "id");
  if (!id) return std::unexpected(id.error());
  auto deleted = coded_storage_call(env, "PLANNER_DELETE", "Deleting the task", [&](const StorageState& state) {
    return planner::delete_planner_task(state, unicode_text::trim(*id));
  });
  if (!deleted) return fail(deleted.error());
  return commands::ok_null();
}

}  // namespace

// These names are the ones callers use, and each handler passes the same name to its argument
// reader for error messages, so a rename has to change both.
void register_planner_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("list_planner_tasks", list_planner_tasks);
  dispatcher.add("create_planner_task", create_planner_task);
  dispatcher.add("update_planner_task", update_planner_task);
  dispatcher.add("delete_planner_task", delete_planner_task);
}

}  // namespace tavrin::library
