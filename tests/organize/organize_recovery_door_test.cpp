// The organizer's main proof, through the program serving door 2: a run killed after any journal
// line or halfway through any copy is listed at the next start, recovered, and undone, and then
// the folder, the kept copy's place and the library are exactly as before the run. Also the
// start-up date repair of older runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "organize/organize_journal.hpp"
#include "organize/organize_rollback.hpp"
#include "organize/organize_run_folders.hpp"
#include "organize_run_fixture.hpp"
#include "organize_serving_program.hpp"
#include "support/library_fixture.hpp"
#include "support/running_core.hpp"
#include "support/tree_snapshot.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path library_file(const fs::path& home) { return home / "data/com.vantor.tavrin-studio/tavrin-studio.sqlite"; }

// Every row of projects and sessions; an un-archived project's updated_at_ms left out.
std::string library_rows(const fs::path& home) {
  auto db = open_db(library_file(home));
  std::string out;
  for (const char* table : {"projects", "sessions"}) {
    std::string select;
    for (const auto& column : column_names(db, table)) {
      if (!select.empty()) select += ", ";
      select += column == "updated_at_ms" && std::string(table) == "projects"
                    ? "CASE WHEN archived_at_ms IS NULL THEN NULL ELSE updated_at_ms END"
                    : "quote(" + column + ")";
    }
    for (const auto& row : rows(db, "SELECT " + select + " FROM " + table + " ORDER BY id")) {
      for (const auto& value : row) out += value + "|";
      out += "\n";
    }
  }
  return out;
}

// The library knows the loose folder: a project on it with a take on Song.als.
void remember_loose(const fs::path& home, const LooseTree& tree) {
  auto db = open_db(library_file(home));
  ASSERT_TRUE(db.exec("INSERT INTO projects (id, display_name, ableton_path, created_at_ms, updated_at_ms) VALUES "
                      "('project-1', 'Loose', '" + tree.loose.string() + "', 1, 1)"));
  ASSERT_TRUE(db.exec("INSERT INTO sessions (id, project_id, capture_status, als_path, project_path, started_at_ms, "
                      "ended_at_ms, created_at_ms) VALUES ('session-1', 'project-1', 'complete', '" +
                      (tree.loose / "Song.als").string() + "', '" + tree.loose.string() + "', 5, 6, 5)"));
}

struct Reference {
  int journal_lines = 0;
  int copies = 0;
};

// The reference run once, whole: how many journal lines and file copies (set writes among them) it makes.
Reference reference_run() {
  TempDir home;
  LooseTree tree(home.path(), true);
  ServingProgram program(home.path());
  auto plan = program.call("plan_organize_projects", {{"path", tree.loose.string()}});
  auto report = program.call("run_organize", {{"planId", (*plan)["planId"]}, {"keepCopy", true}});
  EXPECT_TRUE(report && report->is_object()) << (report ? report->dump() : "no reply");
  auto journal = organize_execute::Journal::open(home / "data/com.vantor.tavrin-studio/organize" /
                                                 (*report)["runId"].get<std::string>() / "log.jsonl");
  Reference reference;
  reference.journal_lines = static_cast<int>(journal->entries().size());
  for (const auto& line : journal->entries())
    if (std::holds_alternative<organize_execute::entry::Copied>(line) ||
        std::holds_alternative<organize_execute::entry::WroteSet>(line) ||
        std::holds_alternative<organize_execute::entry::Archived>(line))
      ++reference.copies;
  return reference;
}

// Kills the program at each point in turn: after the next start the run is listed as far as it
// got, recovered, and undone to the snapshot taken before it.
void prove_recovery(const std::vector<std::string>& kills) {
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill);
    TempDir home;
    LooseTree tree(home.path(), true);
    std::string rows_before;
    {
      ServingProgram doomed(home.path(), {"TAVRIN_TEST_ORGANIZE_KILL=" + kill});
      remember_loose(home.path(), tree);
      rows_before = library_rows(home.path());
      auto plan = doomed.call("plan_organize_projects", {{"path", tree.loose.string()}});
      ASSERT_TRUE(plan);
      auto before = snapshot_tree(home.path() / "Loose");
      auto report = doomed.call("run_organize", {{"planId", (*plan)["planId"]}, {"keepCopy", true}});
      if (report) {
        ADD_FAILURE() << "the run finished: " << report->dump();
        continue;
      }
      ::waitpid(doomed.pid(), nullptr, 0);

      ServingProgram fresh(home.path());
      auto listed = fresh.call("interrupted_organize_runs");
      ASSERT_TRUE(listed && listed->size() == 1) << (listed ? listed->dump() : "");
      const auto& run = (*listed)[0];
      auto journal = organize_execute::Journal::open(home / "data/com.vantor.tavrin-studio/organize" /
                                                     run["runId"].get<std::string>() / "log.jsonl");
      ASSERT_TRUE(journal);
      uint64_t done = 0;
      std::optional<std::string> half_done;
      for (const auto& span : organize_execute::project_spans(journal->entries())) {
        if (span.done) ++done;
        else if (!span.rolled_back && !half_done) half_done = span.name;
      }
      EXPECT_EQ(run["finishedProjects"], done);
      EXPECT_EQ(run["halfDone"], half_done ? json(*half_done) : json(nullptr));

      EXPECT_EQ(fresh.call("recover_organize_run", {{"runId", run["runId"]}}), json::array());
      EXPECT_EQ(fresh.call("recover_organize_run", {{"runId", run["runId"]}}), json::array());  // repeatable
      auto undone = fresh.call("undo_organize", {{"runId", run["runId"]}});
      ASSERT_TRUE(undone && undone->is_object()) << (undone ? undone->dump() : "");
      EXPECT_TRUE((*undone)["kept"].empty()) << undone->dump();
      EXPECT_TRUE((*undone)["unrestored"].empty()) << undone->dump();
      EXPECT_EQ(tree_difference(before, snapshot_tree(home.path() / "Loose")), "");
      EXPECT_FALSE(fs::exists(home.path() / "Loose (before organizing)"));
    }
    EXPECT_EQ(library_rows(home.path()), rows_before);
  }
}

// Split so that each part stays well inside the suite's time limit.
void prove_lines(int part, int parts) {
  const Reference reference = reference_run();
  ASSERT_GT(reference.journal_lines, 30);
  std::vector<std::string> kills;
  for (int k = 1; k < reference.journal_lines; ++k)
    if (k % parts == part) kills.push_back("line:" + std::to_string(k));
  prove_recovery(kills);
}

TEST(OrganizeRecoveryDoor, KilledAfterAJournalLineFirstThird) { prove_lines(0, 3); }
TEST(OrganizeRecoveryDoor, KilledAfterAJournalLineSecondThird) { prove_lines(1, 3); }
TEST(OrganizeRecoveryDoor, KilledAfterAJournalLineLastThird) { prove_lines(2, 3); }

TEST(OrganizeRecoveryDoor, KilledHalfwayThroughACopy) {
  const Reference reference = reference_run();
  std::vector<std::string> kills;
  for (int k = 1; k <= reference.copies; ++k) kills.push_back("copy:" + std::to_string(k));
  prove_recovery(kills);
}

TEST(OrganizeRecoveryDoor, StartUpGivesOlderRunsTheirDatesBackOnce) {
  TempDir home;
  LooseTree tree(home.path());
  const fs::path journal_root = home / "data/com.vantor.tavrin-studio/organize";
  {
    ServingProgram program(home.path());
    auto plan = program.call("plan_organize_projects", {{"path", tree.loose.string()}});
    auto report = program.call("run_organize", {{"planId", (*plan)["planId"]}});
    ASSERT_TRUE(report && report->is_object());
    const fs::path run = journal_root / (*report)["runId"].get<std::string>();
    fs::remove(run / organize_execute::DATES_KEPT_MARKER);
    fs::remove(run / organize_execute::FOLDERS_DATED_MARKER);
  }
  const std::string line = "Organize: gave 4 set(s) their original dates back";
  {
    ServingProgram program(home.path());
    program.wait_for([&](const std::string& l) { return l.find(line) != std::string::npos; });
  }
  for (const auto& run : organize_execute::recorded_runs(journal_root)) {
    EXPECT_TRUE(fs::exists(journal_root / run / organize_execute::DATES_KEPT_MARKER));
    EXPECT_TRUE(fs::exists(journal_root / run / organize_execute::FOLDERS_DATED_MARKER));
  }
  ServingProgram again(home.path());
  ASSERT_TRUE(again.call("latest_organize_run"));  // the start-up is over by now
  EXPECT_EQ(again.output().find("Organize: gave"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::test
