// Planner tasks through tavrin-cli: every field's rule with the sentence the producer sees, the
// stored forms, the list order, and the texts of missing rows and refused writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sets/cli_library.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

// Drives the create, update, delete and list commands for planner tasks and compares their JSON
// replies or error sentences with fixed values. gtest builds a new fixture for each test, so rows
// from one test can't reach another. Arguments start from one valid task whose fields a test
// overrides, which leaves the overridden field as the only cause of a refusal. Some tests also
// open the library's database directly, to count rows or to set times that the commands would take
// from the clock.
constexpr const char* BAD_DATE = "Choose a valid due date.";
constexpr const char* BAD_TIME = "Choose a valid task time.";

struct PlannerCli : ::testing::Test {
  test::CliLibrary library;

  // Keys in `changes` replace the defaults, `id` included, and new keys such as `dueTime` are
  // added. Argument names are camelCase, while replies and columns use snake_case.
  static json task(const std::string& id, json changes = json::object()) {
    json args = {{"id", id}, {"title", "Bounce stems"}, {"dueDate", "2024-05-01"}, {"taskType", "mix"}};
    args.update(changes);
    return args;
  }
};

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(PlannerCli, FieldsAreStoredNormalisedOrRefusedWithTheFirstFailingRule) {
  // For a stored case, `expected` is the value under `stored_key` in the reply; a JSON null there
  // means that blank text was stored as no value.
  struct Case {
    json changes;
    const char* stored_key;  // nullptr: refused with `expected`
    json expected;
  };
  // Each é takes two bytes in UTF-8, so this title is 320 bytes and still fits the limit of 160.
  // The case that adds one "x" makes 161 characters and is refused.
  const std::string long_title = repeated("é", 160);  // characters, not bytes, are counted
  // Cases with two bad fields fix the order of the checks: an empty title is reported before a bad
  // date, and an overlong id before an empty title. Length also comes before format, so "10:300"
  // is too long rather than invalid.
  const std::vector<Case> cases = {
      {{{"dueDate", "2024-02-29"}}, "due_date", "2024-02-29"},
      {{{"dueDate", "2000-02-29"}}, "due_date", "2000-02-29"},
      {{{"dueDate", "2023-02-29"}}, nullptr, BAD_DATE},
      {{{"dueDate", "1900-02-29"}}, nullptr, BAD_DATE},
      {{{"dueDate", "0000-01-01"}}, nullptr, BAD_DATE},
      {{{"dueDate", "2024-13-01"}}, nullptr, BAD_DATE},
      {{{"dueDate", "2024-04-31"}}, nullptr, BAD_DATE},
      {{{"dueDate", "2024-1-05"}}, nullptr, BAD_DATE},
      {{{"dueDate", " 2024-01-05"}}, nullptr, BAD_DATE},
      {{{"dueTime", " 09:30 "}}, "due_time", "09:30"},
      {{{"dueTime", "  "}}, "due_time", nullptr},
      {{{"dueTime", "9:30"}}, nullptr, BAD_TIME},
      {{{"dueTime", "24:00"}}, nullptr, BAD_TIME},
      {{{"dueTime", "12:60"}}, nullptr, BAD_TIME},
      {{{"dueTime", "10:300"}}, nullptr, "Task time is too long."},
      {{{"taskType", " Mix "}}, "task_type", "mix"},
      {{{"taskType", "MASTER"}}, "task_type", "master"},
      {{{"taskType", "mixing"}}, nullptr, "Choose an artist, mix, master, or admin task type."},
      {{{"title", " " + long_title + "\u00a0"}}, "title", long_title},
      {{{"title", long_title + "x"}}, nullptr, "Task names must be 160 characters or fewer."},
      {{{"title", " \u3000 "}}, nullptr, "Give the task a name."},
      {{{"title", ""}, {"dueDate", "2024-13-01"}}, nullptr, "Give the task a name."},
      {{{"notes", repeated("n", 4000)}}, "notes", repeated("n", 4000)},
      {{{"notes", repeated("n", 4001)}}, nullptr, "Task notes is too long."},
      {{{"notes", " "}, {"projectId", " "}}, "notes", nullptr},
      {{{"projectId", repeated("p", 129)}}, nullptr, "Project reference is too long."},
      {{{"id", repeated("i", 129)}, {"title", ""}}, nullptr, "Could not create this task. Please try again."},
      {{{"id", "  spaced  "}}, "id", "spaced"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    // The counter gives each case its own id, so no create can fail on a repeated key instead of
    // on the rule under test.
    auto args = task("task-" + std::to_string(++n), c.changes);
    if (!c.stored_key) {
      EXPECT_EQ(library.error("create_planner_task", args), c.expected.get<std::string>());
      continue;
    }
    auto created = library.ok("create_planner_task", args);
    EXPECT_EQ(created[c.stored_key], c.expected);
  }
  // Nothing refused was written, and a reply is what a later list shows.
  auto listed = library.ok("list_planner_tasks");
  // Ten cases in the table have a `stored_key`; a new accepted case must raise this number and
  // perhaps the count below.
  EXPECT_EQ(listed.size(), 10u);
  auto db = library.db();
  // Nine of the ten rows have neither project nor notes; the exception is the one with 4000
  // characters of notes. The blank notes and project reference must be NULL in the table, not
  // empty strings.
  EXPECT_EQ(test::value(db, "SELECT COUNT(*) FROM planner_tasks WHERE project_id IS NULL AND notes IS NULL"), "9");
}

TEST_F(PlannerCli, ListsOpenTasksFirstByDayAndTimeAndUpdatesKeepTheCreationTime) {
  EXPECT_EQ(library.ok("list_planner_tasks"), json::array());
  library.ok("create_planner_task", task("untimed", {{"dueDate", "2024-05-02"}}));
  library.ok("create_planner_task", task("timed", {{"dueDate", "2024-05-02"}, {"dueTime", "09:00"}}));
  library.ok("create_planner_task", task("later", {{"dueDate", "2024-05-03"}}));
  auto created = library.ok("create_planner_task", task("done", {{"dueDate", "2024-04-30"}}));
  // Setting both times back to 5 makes a kept creation time distinguishable from one newly read
  // from the clock.
  ASSERT_TRUE(library.db().exec("UPDATE planner_tasks SET created_at_ms = 5, updated_at_ms = 5 WHERE id = 'done'"));

  auto args = task("done", {{"dueDate", "2024-04-30"}, {"title", " Done "}, {"completed", true}});
  auto updated = library.ok("update_planner_task", args);
  EXPECT_EQ(updated["title"], "Done");
  EXPECT_EQ(updated["completed"], true);
  EXPECT_EQ(updated["created_at_ms"], 5);
  // `created` was read before the times were set back, so reaching its value again shows that the
  // update wrote a fresh time over the 5.
  EXPECT_GE(updated["updated_at_ms"].get<uint64_t>(), created["updated_at_ms"].get<uint64_t>());
  EXPECT_EQ(library.ok("update_planner_task", args)["created_at_ms"], 5);  // unchanged values still find the row

  auto listed = library.ok("list_planner_tasks");
  std::vector<std::string> order;
  for (const auto& row : listed) order.push_back(row["id"]);
  // "done" has the earliest day, 2024-04-30, yet comes last because it is completed. On 2024-05-02
  // the task with a time precedes the one without.
  EXPECT_EQ(order, (std::vector<std::string>{"timed", "untimed", "later", "done"}));
  std::vector<std::string> keys;
  for (const auto& item : listed[0].items()) keys.push_back(item.key());
  // The order of the fields in the reply is checked too, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "due_date", "due_time", "task_type", "project_id", "notes",
                                            "completed", "created_at_ms", "updated_at_ms"}));
  EXPECT_EQ(listed[1]["due_time"], nullptr);
}

TEST_F(PlannerCli, MissingRowsAndRefusedWritesNameTheirCause) {
  const std::string project = library.create_project("Song");
  auto linked = library.ok("create_planner_task", task("a", {{"projectId", project}}));
  EXPECT_EQ(linked["project_id"], project);

  EXPECT_EQ(library.error("create_planner_task", task("a")),
            "Failed to create planner task: UNIQUE constraint failed: planner_tasks.id");
  // A task's project must exist, unlike the project of a producer note, which is a soft link.
  EXPECT_EQ(library.error("create_planner_task", task("b", {{"projectId", "project-none"}})),
            "Failed to create planner task: FOREIGN KEY constraint failed");
  EXPECT_EQ(library.error("update_planner_task", task("x", {{"completed", false}})), "Planner task not found: x");
  // A blank id gets the general sentence, since there is no id to name as not found.
  EXPECT_EQ(library.error("update_planner_task", task(" ", {{"completed", false}})),
            "Could not update this task. Please try again.");
  EXPECT_EQ(library.error("delete_planner_task", {{"id", "x"}}),
            "[PLANNER_DELETE] Deleting the task: Planner task not found: x");
  // The id is trimmed before the lookup, so " a " deletes "a"; success replies with null.
  EXPECT_EQ(library.ok("delete_planner_task", {{"id", " a "}}), nullptr);
  EXPECT_EQ(library.ok("list_planner_tasks"), json::array());
}

}  // namespace
}  // namespace tavrin
