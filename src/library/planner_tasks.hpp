// The planner's dated tasks (`planner_tasks`): one validation and normalisation step shared by
// create and update, and the four storage calls. Callers hold the storage lock; each call opens
// and closes its own connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/storage_state.hpp"

namespace tavrin::planner {

inline constexpr std::size_t MAX_TITLE_CHARACTERS = 160;
inline constexpr std::size_t MAX_TASK_ID_BYTES = 128;

// One task as the interface receives it; JSON keys equal the field names, in this order.
struct PlannerTask {
  std::string id;
  std::string title;
  std::string due_date;
  std::optional<std::string> due_time;
  std::string task_type;
  std::optional<std::string> project_id;
  std::optional<std::string> notes;
  bool completed = false;
  uint64_t created_at_ms = 0;
  uint64_t updated_at_ms = 0;
};

// The six fields a producer edits, after validation.
struct PlannerTaskFields {
  std::string title;
  std::string due_date;
  std::optional<std::string> due_time;
  std::string task_type;
  std::optional<std::string> project_id;
  std::optional<std::string> notes;
};

// Absent or blank after trimming: none. Longer than `limit_bytes`: "<label> is too long.".
std::expected<std::optional<std::string>, std::string> optional_trimmed(const std::optional<std::string>& value,
                                                                        std::size_t limit_bytes,
                                                                        std::string_view label);

// Checks the fields in order and reports only the first rule that fails.
std::expected<PlannerTaskFields, std::string> normalize_planner_task(std::string_view title, std::string_view due_date,
                                                                     const std::optional<std::string>& due_time,
                                                                     std::string_view task_type,
                                                                     const std::optional<std::string>& project_id,
                                                                     const std::optional<std::string>& notes);

// The trimmed id when it is 1 to 128 bytes long; otherwise none.
std::optional<std::string> checked_task_id(std::string_view id);

// Open tasks first, then by date, timed before untimed, then by creation.
std::expected<std::vector<PlannerTask>, std::string> list_planner_tasks(const StorageState& state);
std::expected<PlannerTask, std::string> create_planner_task(const StorageState& state, std::string_view id,
                                                            const PlannerTaskFields& fields);
std::expected<PlannerTask, std::string> update_planner_task(const StorageState& state, std::string_view id,
                                                            const PlannerTaskFields& fields, bool completed);
std::expected<void, std::string> delete_planner_task(const StorageState& state, std::string_view id);

std::string to_json_text(const PlannerTask& task);
std::string to_json_text(const std::vector<PlannerTask>& tasks);

}  // namespace tavrin::planner
