// Producer notes through tavrin-cli: the newer copy of a page wins, pages are read strictly, and
// the old notebook is carried in once, all or nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sets/cli_library.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

// Saves, lists, deletes and imports note pages through the command line, then checks both the
// replies and the rows in the database. Pages carry their own creation and update times, so the
// tests decide which copy is newer without waiting on a clock. The fixture builds pages, wraps one
// for saving, and reads the first column of a query as strings. Saving and importing treat equal
// update times in opposite ways: a save replaces the stored page, an import leaves it alone.
struct NotesCli : ::testing::Test {
  test::CliLibrary library;

  static json page(const std::string& id, uint64_t updated_at_ms, const std::string& title = "Hook idea") {
    return {{"id", id}, {"title", title}, {"body", "Try the bass an octave down"}, {"project_id", nullptr},
            {"created_at_ms", 10},       {"updated_at_ms", updated_at_ms}};
  }
  json save(const json& note) { return library.ok("save_producer_note", {{"note", note}}); }
  std::vector<std::string> stored(const std::string& sql) {
    auto db = library.db();
    std::vector<std::string> values;
    for (auto& row : test::rows(db, sql)) values.push_back(row[0]);
    return values;
  }
};

TEST_F(NotesCli, ASaveNeverLetsAnOlderCopyWinAndKeepsTheCreationTime) {
  EXPECT_EQ(save(page("note-1", 20, "First")), true);
  auto equal = page("note-1", 20, "Same time");
  equal["created_at_ms"] = 99;
  // The reply is true when the copy was written. An equal time counts as new enough, so this copy
  // replaces title and project, but its creation time of 99 is ignored and 10 stays.
  equal["project_id"] = "project-gone";  // a soft link: the project need not exist
  EXPECT_EQ(save(equal), true);
  EXPECT_EQ(save(page("note-1", 19, "Older")), false);
  // Joining with || gives NULL if any part is NULL, so this query works only while the page has a
  // project.
  EXPECT_EQ(stored("SELECT title || '|' || project_id || '|' || created_at_ms || '|' || updated_at_ms "
                   "FROM producer_notes"),
            std::vector<std::string>{"Same time|project-gone|10|20"});
  EXPECT_EQ(save(page("note-1", 30, "Newer")), true);

  // This page shares update time 30 with note-1, which sets up a tie for the list order.
  EXPECT_EQ(save(page("note-0", 30)), true);
  EXPECT_EQ(save(page("note-2", 40)), true);
  auto listed = library.ok("list_producer_notes");
  std::vector<std::string> ids;
  for (const auto& note : listed) ids.push_back(note["id"]);
  // The latest update comes first, 40 before 30; within the tie note-0 precedes note-1, although
  // note-1 was saved earlier.
  EXPECT_EQ(ids, (std::vector<std::string>{"note-2", "note-0", "note-1"}));
  // The newer copy had no project, so the earlier link is cleared rather than kept, while the
  // creation time is still 10.
  EXPECT_EQ(listed[2].dump(),
            R"({"id":"note-1","title":"Newer","body":"Try the bass an octave down","project_id":null,)"
            R"("created_at_ms":10,"updated_at_ms":30})");
  // Deleting an id that isn't there succeeds with the same null reply as a real deletion.
  EXPECT_EQ(library.ok("delete_producer_note", {{"id", "note-missing"}}), nullptr);
  EXPECT_EQ(library.ok("delete_producer_note", {{"id", "note-0"}}), nullptr);
  EXPECT_EQ(library.ok("list_producer_notes").size(), 2u);
}

TEST_F(NotesCli, APageThatCannotBeReadExactlyRefusesTheWholeCall) {
  const std::string prefix = "invalid args `note` for command `save_producer_note`: ";
  // Each entry pairs the raw arguments with the end of the sentence expected after `prefix`. The
  // array form has five elements where six are needed, so it is refused for its length.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"note":{"id":"n","title":"A","title":"B","body":"","created_at_ms":1,"updated_at_ms":1}})",
       "duplicate field `title`"},
      {R"({"note":{"id":"n","title":"A","created_at_ms":1,"updated_at_ms":1}})", "missing field `body`"},
      {R"({"note":{"id":"n","title":"A","body":"","created_at_ms":-1,"updated_at_ms":1}})",
       "invalid type: integer `-1`, expected u64"},
      {R"({"note":{"id":"n","title":"A","body":"","created_at_ms":1,"updated_at_ms":1.5}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"note":{"id":"n","title":7,"body":"","created_at_ms":1,"updated_at_ms":1}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"note":["n","A","",null,1]})", "invalid length 5, expected struct ProducerNote with 6 elements"},
      {R"({"note":"n"})", "invalid type: string \"n\", expected struct ProducerNote"},
  };
  for (const auto& [args, detail] : refusals) {
    // Sent as written: a parsed and re-dumped object would have lost the repeated key.
    auto refused = test::run_process({TAVRIN_CLI_PATH, "invoke", "save_producer_note", args},
                                     {"XDG_DATA_HOME=" + (library.home / "data").string(),
                                      "HOME=" + library.home.path().string()});
    // A refusal exits with 1 and prints its sentence on standard output, ended by a newline.
    EXPECT_EQ(refused.exit_code, 1) << args;
    EXPECT_EQ(refused.out, prefix + detail + "\n") << args;
  }
  EXPECT_EQ(library.ok("list_producer_notes"), json::array());
  // A page may also be an array, read by position: id, title, body, project, creation time, update
  // time. Six elements are accepted, and "p" in fourth place becomes the project.
  EXPECT_EQ(library.ok("save_producer_note", {{"note", {"n", "A", "", "p", 1, 2}}}), true);
  EXPECT_EQ(library.ok("list_producer_notes")[0]["project_id"], "p");
}

TEST_F(NotesCli, TheOldNotebookIsCarriedInOnceWithTheLibraryCopyWinningTies) {
  save(page("tie", 20, "Library"));
  save(page("older", 20, "Library"));
  // At equal times of 20 the library's "tie" stays; "older" loses to the notebook's 21; "new" has
  // no rival, so its low time of 5 doesn't matter.
  EXPECT_EQ(library.ok("import_producer_notes",
                       {{"notes", {page("tie", 20, "Old"), page("older", 21, "Old"), page("new", 5, "Old")}}}),
            true);
  EXPECT_EQ(stored("SELECT id || '=' || title FROM producer_notes ORDER BY id"),
            (std::vector<std::string>{"new=Old", "older=Old", "tie=Library"}));
  // The reply is false because the notebook was already carried in. Even a page with an unknown id
  // is left out, so the count below stays at 3.
  EXPECT_EQ(library.ok("import_producer_notes", {{"notes", {page("other", 99)}}}), false);
  EXPECT_EQ(stored("SELECT key FROM library_facts"), std::vector<std::string>{"notes_imported_at_ms"});
  EXPECT_EQ(stored("SELECT COUNT(*) FROM producer_notes"), std::vector<std::string>{"3"});
}

TEST_F(NotesCli, AFailedCarryInLeavesNoPageAndNoFactAndTheNextCallStartsOver) {
  EXPECT_EQ(library.ok("list_producer_notes"), json::array());  // creates the library
  // RAISE(ABORT) undoes only the failing insert and leaves the surrounding transaction open. Pages
  // p1 and p2 therefore disappear only if the import itself rolls back.
  ASSERT_TRUE(library.db().exec("CREATE TRIGGER refuse_third BEFORE INSERT ON producer_notes WHEN NEW.id = 'p3' "
                                "BEGIN SELECT RAISE(ABORT, 'page refused'); END;"));
  json pages = json::array();
  for (int i = 1; i <= 5; ++i) pages.push_back(page("p" + std::to_string(i), 1));
  EXPECT_EQ(library.error("import_producer_notes", {{"notes", pages}}),
            "[NOTES_IMPORT] Moving your notes into the library: Failed to import note: page refused");
  EXPECT_EQ(stored("SELECT COUNT(*) FROM producer_notes"), std::vector<std::string>{"0"});
  // The stored fact is what marks the import as done, so leaving it behind after a failure would
  // shut out the retry below.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM library_facts"), std::vector<std::string>{"0"});

  ASSERT_TRUE(library.db().exec("DROP TRIGGER refuse_third"));
  EXPECT_EQ(library.ok("import_producer_notes", {{"notes", pages}}), true);
  EXPECT_EQ(stored("SELECT COUNT(*) FROM producer_notes"), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace tavrin
