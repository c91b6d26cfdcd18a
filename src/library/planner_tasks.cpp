/*
 * Checks planner tasks, keeps them in the planner_tasks table and writes them as JSON. Raw input
 * goes through checked_task_id and normalize_planner_task first; create and update store the
 * resulting fields without checking them again, so callers must keep that order. Each storage
 * function opens its own connection from the state and takes no lock itself. Errors come back as
 * text: the checks answer in sentences meant for the user, the storage calls name the step that
 * failed.
 */
#include "library/planner_tasks.hpp"

#include <algorithm>
#include <array>

#include "core/json_text.hpp"
#include "core/unicode_text.hpp"

namespace tavrin::planner {
namespace {

constexpr const char* INVALID_DUE_DATE = "Choose a valid due date.";
constexpr const char* INVALID_TASK_TIME = "Choose a valid task time.";

// The order is shared: read_task picks columns by position and the VALUES list of
// create_planner_task follows it, so a new column has to be added in all three places.
constexpr const char* TASK_COLUMNS =
    "id, title, due_date, due_time, task_type, project_id, notes, completed, created_at_ms, updated_at_ms";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of two or four decimal digits, or -1 when any is not a digit.
int digits(std::string_view text) {
  // Callers pass two or four characters, so the value stays at or below 9999. Signs and spaces are
  // refused as well: "+1" gives -1.
  int value = 0;
  for (char c : text) {
    if (!is_digit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. "é" is the
// bytes C3 A9; A9 masks to 0x80 and is skipped, so it counts as one.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The month must already be 1 to 12, since it indexes the table. Century years are leap only when
// divisible by 400: 2000 has 29 days in February, 1900 has 28.
int days_in_month(int year, int month) {
  constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return days[static_cast<std::size_t>(month - 1)];
  const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
  return leap ? 29 : 28;
}

// YYYY-MM-DD naming a real day of a year from 1 on; taken as given, never trimmed.
bool is_calendar_date(std::string_view date) {
  // The length is tested first, which keeps the indexing and the substr calls below within the
  // text.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  const int year = digits(date.substr(0, 4));
  const int month = digits(date.substr(5, 2));
  const int day = digits(date.substr(8, 2));
  // The -1 that digits returns for bad characters fails here too, as does year 0000. The month has
  // to pass before days_in_month is called.
  if (year <= 0 || month < 1 || month > 12 || day < 1) return false;
  return day <= days_in_month(year, month);
}

// Needs both digits of the hour: "09:30" passes, "9:30" and "24:00" do not. The fixed width also
// lets the list query sort times as text.
bool is_clock_time(std::string_view time) {
  if (time.size() != 5 || time[2] != ':') return false;
  const int hour = digits(time.substr(0, 2));
  const int minute = digits(time.substr(3, 2));
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

// Changes A to Z only and leaves other bytes alone, which is enough for comparing with the four
// English task types.
std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

PlannerTask read_task(const sqlite::Statement& row) {
  PlannerTask task;
  task.id = row.text(0);
  task.title = row.text(1);
  task.due_date = row.text(2);
  task.due_time = row.opt_text(3);
  task.task_type = row.text(4);
  task.project_id = row.opt_text(5);
  task.notes = row.opt_text(6);
  task.completed = row.int64(7) != 0;
  // Negative stored times become 0 before the cast, which would otherwise turn them into huge
  // unsigned values.
  task.created_at_ms = static_cast<uint64_t>(std::max<int64_t>(0, row.int64(8)));
  task.updated_at_ms = static_cast<uint64_t>(std::max<int64_t>(0, row.int64(9)));
  return task;
}

// Builds the reply from the values just written instead of reading the row again. The initialiser
// is positional, so it depends on the member order of PlannerTask.
PlannerTask task_from(std::string_view id, const PlannerTaskFields& fields, bool completed, uint64_t created_at_ms,
                      uint64_t updated_at_ms) {
  return PlannerTask{std::string(id), fields.title,      fields.due_date, fields.due_time, fields.task_type,
                     fields.project_id, fields.notes,    completed,       created_at_ms,   updated_at_ms};
}

// Parameters 2 to 7 mean the same in the INSERT and the UPDATE. The caller binds the rest, because
// 8 is the time in one statement and the completed flag in the other.
void bind_fields(sqlite::Statement& statement, const PlannerTaskFields& fields) {
  statement.bind(2, fields.title)
      .bind(3, fields.due_date)
      .bind(4, fields.due_time)
      .bind(5, fields.task_type)
      .bind(6, fields.project_id)
      .bind(7, fields.notes);
}

// Writes the keys in a fixed order by hand and leaves the values to append; both to_json_text
// overloads use it, so one task and a list have the same shape.
void append_task(std::string& out, const PlannerTask& task) {
  using schema_projection::json_text::append;
  out += "{\"id\":";
  append(out, task.id);
  out += ",\"title\":";
  append(out, task.title);
  out += ",\"due_date\":";
  append(out, task.due_date);
  out += ",\"due_time\":";
  append(out, task.due_time);
  out += ",\"task_type\":";
  append(out, task.task_type);
  out += ",\"project_id\":";
  append(out, task.project_id);
  out += ",\"notes\":";
  append(out, task.notes);
  out += ",\"completed\":";
  append(out, task.completed);
  out += ",\"created_at_ms\":";
  append(out, task.created_at_ms);
  out += ",\"updated_at_ms\":";
  append(out, task.updated_at_ms);
  out += '}';
}

}  // namespace

// Three outcomes: an error when too long, nothing when absent or blank, otherwise the trimmed
// text. The limit is in bytes after trimming, so "é" uses two. The label starts the error
// sentence, as in "Task notes is too long."
std::expected<std::optional<std::string>, std::string> optional_trimmed(const std::optional<std::string>& value,
                                                                        std::size_t limit_bytes,
                                                                        std::string_view label) {
  if (!value) return std::nullopt;
  std::string_view trimmed = unicode_text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() > limit_bytes) return std::unexpected(std::string(label) + " is too long.");
  return std::string(trimmed);
}

// Fields are checked in the order title, date, time, type, project, notes, and the first failure
// is the only one reported.
std::expected<PlannerTaskFields, std::string> normalize_planner_task(std::string_view title, std::string_view due_date,
                                                                     const std::optional<std::string>& due_time,
                                                                     std::string_view task_type,
                                                                     const std::optional<std::string>& project_id,
                                                                     const std::optional<std::string>& notes) {
  PlannerTaskFields fields;
  fields.title = std::string(unicode_text::trim(title));
  if (fields.title.empty()) return std::unexpected(std::string("Give the task a name."));
  // Measured in characters after trimming, so a title in a script with several bytes per letter
  // gets the same length as a plain ASCII one.
  if (character_count(fields.title) > MAX_TITLE_CHARACTERS)
    return std::unexpected(std::string("Task names must be 160 characters or fewer."));

  if (!is_calendar_date(due_date)) return std::unexpected(std::string(INVALID_DUE_DATE));
  fields.due_date = std::string(due_date);

  // The limit of 5 bytes is the length of HH:MM, so "09:30:00" is reported as too long while
  // "9:30" gets the invalid time message. A blank time means a task without one.
  auto time = optional_trimmed(due_time, 5, "Task time");
  if (!time) return std::unexpected(time.error());
  if (*time && !is_clock_time(**time)) return std::unexpected(std::string(INVALID_TASK_TIME));
  fields.due_time = std::move(*time);

  // " Mix " is stored as "mix", so stored types always have one of the four spellings below.
  fields.task_type = lower_ascii(unicode_text::trim(task_type));
  constexpr std::array<std::string_view, 4> types = {"artist", "mix", "master", "admin"};
  if (std::find(types.begin(), types.end(), fields.task_type) == types.end())
    return std::unexpected(std::string("Choose an artist, mix, master, or admin task type."));

  auto project = optional_trimmed(project_id, 128, "Project reference");
  if (!project) return std::unexpected(project.error());
  fields.project_id = std::move(*project);

  auto task_notes = optional_trimmed(notes, 4000, "Task notes");
  if (!task_notes) return std::unexpected(task_notes.error());
  fields.notes = std::move(*task_notes);
  return fields;
}

// Refuses blank ids and those over the byte limit after trimming, without saying which; the caller
// chooses the message.
std::optional<std::string> checked_task_id(std::string_view id) {
  std::string_view trimmed = unicode_text::trim(id);
  if (trimmed.empty() || trimmed.size() > MAX_TASK_ID_BYTES) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::vector<PlannerTask>, std::string> list_planner_tasks(const StorageState& state) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // Open tasks come first, then by day and time. Dates and times sort correctly as text thanks to
  // their fixed width, and '99:99' puts tasks without a time after "23:59" on the same day.
  // Creation time and id settle ties, so the order stays the same between calls.
  auto statement = connection->prepare(std::string("SELECT ") + TASK_COLUMNS +
                                       " FROM planner_tasks "
                                       "ORDER BY completed ASC, due_date ASC, COALESCE(due_time, '99:99') ASC, "
                                       "created_at_ms ASC, id ASC");
  if (!statement) return std::unexpected("Failed to prepare planner task query: " + statement.error());
  std::vector<PlannerTask> tasks;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected("Failed to collect planner tasks: " + row.error());
    if (!*row) return tasks;
    tasks.push_back(read_task(*statement));
  }
}

std::expected<PlannerTask, std::string> create_planner_task(const StorageState& state, std::string_view id,
                                                            const PlannerTaskFields& fields) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  const uint64_t now = storage::now_ms();
  // The literal 0 stores the task as not completed, and parameter 8 is used twice so that both
  // times start out equal.
  auto statement = connection->prepare(std::string("INSERT INTO planner_tasks (") + TASK_COLUMNS +
                                       ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?8)");
  if (!statement) return std::unexpected("Failed to create planner task: " + statement.error());
  statement->bind(1, id).bind(8, now);
  bind_fields(*statement, fields);
  if (auto inserted = statement->run(); !inserted)
    return std::unexpected("Failed to create planner task: " + inserted.error());
  return task_from(id, fields, false, now, now);
}

std::expected<PlannerTask, std::string> update_planner_task(const StorageState& state, std::string_view id,
                                                            const PlannerTaskFields& fields, bool completed) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  const uint64_t now = storage::now_ms();
  auto statement = connection->prepare(
      "UPDATE planner_tasks SET title = ?2, due_date = ?3, due_time = ?4, task_type = ?5, project_id = ?6, "
      "notes = ?7, completed = ?8, updated_at_ms = ?9 WHERE id = ?1");
  if (!statement) return std::unexpected("Failed to update planner task: " + statement.error());
  statement->bind(1, id).bind(8, completed).bind(9, now);
  bind_fields(*statement, fields);
  if (auto updated = statement->run(); !updated)
    return std::unexpected("Failed to update planner task: " + updated.error());
  // SQLite counts rows matched by the WHERE clause even if their values did not change, so 0 means
  // the id does not exist, not that nothing was different.
  if (connection->changes() == 0) return std::unexpected("Planner task not found: " + std::string(id));

  // The creation time is the one value neither passed in nor written by the update, so it is read
  // back to complete the returned task.
  auto created = connection->prepare("SELECT created_at_ms FROM planner_tasks WHERE id = ?1");
  if (!created) return std::unexpected("Failed to read updated planner task: " + created.error());
  created->bind(1, id);
  auto row = created->step();
  if (!row) return std::unexpected("Failed to read updated planner task: " + row.error());
  if (!*row) return std::unexpected("Planner task not found: " + std::string(id));
  const auto created_at_ms = static_cast<uint64_t>(std::max<int64_t>(0, created->int64(0)));
  return task_from(id, fields, completed, created_at_ms, now);
}

// An unknown id is an error, so deleting the same task twice fails the second time.
std::expected<void, std::string> delete_planner_task(const StorageState& state, std::string_view id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare("DELETE FROM planner_tasks WHERE id = ?1");
  if (!statement) return std::unexpected("Failed to delete planner task: " + statement.error());
  statement->bind(1, id);
  if (auto deleted = statement->run(); !deleted)
    return std::unexpected("Failed to delete planner task: " + deleted.error());
  if (connection->changes() == 0) return std::unexpected("Planner task not found: " + std::string(id));
  return {};
}

std::string to_json_text(const PlannerTask& task) {
  std::string out;
  append_task(out, task);
  return out;
}

std::string to_json_text(const std::vector<PlannerTask>& tasks) {
  std::string out = "[";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    // A comma goes before each task but the first, and an empty list comes out as "[]".
    if (i) out += ',';
    append_task(out, tasks[i]);
  }
  out += ']';
  return out;
}

}  // namespace tavrin::planner
