// Organize runs through the running core (`tavrin-cli capture`, commands on its input): the
// loose folder planned, organized, listed in the library and undone.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/als_writer.hpp"
#include "organize_run_fixture.hpp"
#include "organize_serving_program.hpp"
#include "sets/file_references.hpp"
#include "support/running_core.hpp"
#include "support/tree_snapshot.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends organize commands to a running program and checks both the replies and the files left on
// disk. The first test follows one run in order: plan, run, library listing, latest run, undo; the
// plan id and run id come from earlier replies. The second keeps a long run going on its own
// thread while the main thread sends commands that must be refused. Both start from the same kind
// of loose folder in a temporary home. The subclass here turns replies into text for the first
// test, while the second gets error text straight from its serving program.
class OrganizingCore : public RunningCore {
 public:
  using RunningCore::RunningCore;
  // The text of an error reply, or the reply as JSON text.
  std::string text(const json& reply) {
    // "ERROR " is six characters, so substr(6) leaves the bare message. A reply of another shape
    // is dumped whole, so a failed comparison shows what came back.
    if (reply.is_string() && reply.get<std::string>().starts_with("ERROR ")) return reply.get<std::string>().substr(6);
    return reply.dump();
  }
};

// The result points into `projects`, so that JSON value must outlive it. Null means no project has
// the name.
const json* project_named(const json& projects, const std::string& name) {
  for (const auto& project : projects)
    if (project["display_name"] == name) return &project;
  return nullptr;
}

TEST(OrganizeRunDoor, OrganizesTheLooseFolderAndUndoesIt) {
  TempDir home;
  LooseTree tree(home.path());
  // Taken before the first command, because the undo is later judged by comparing the folder with
  // this state.
  auto before = snapshot_tree(tree.loose);
  OrganizingCore core(home.path());

  auto planned = core.command("plan_organize_projects", json{{"path", tree.loose.string()}}.dump());
  const std::string plan_id = planned["planId"];
  auto report = core.command("run_organize", json{{"planId", plan_id}}.dump());
  ASSERT_TRUE(report.is_object()) << report;
  const fs::path song = tree.loose / "Song Project", other = tree.loose / "Other Project";
  // JSON arrays compare in order, so this also fixes the order of the run: Other first, then Song.
  EXPECT_EQ(report["organized"], json::array({other.string(), song.string()}));
  EXPECT_TRUE(report["copy"].is_null());
  EXPECT_TRUE(report["failed"].empty());
  // pad.wav has a single user, Song v2, so it is moved and must be gone from the shared folder.
  EXPECT_FALSE(fs::exists(tree.loose / "Samples/pad.wav"));
  EXPECT_TRUE(fs::exists(song / "Samples/pad.wav"));
  // Moving the sample isn't enough: the set's one reference must also resolve to the new place
  // inside the project folder.
  auto refs = organize_projects::read_refs_from_file(song / "Song v2.als");
  ASSERT_TRUE(refs && refs->size() == 1);
  EXPECT_EQ(organize_projects::resolve(refs->front(), song), song / "Samples/pad.wav");

  auto projects = core.command("list_projects");
  for (const auto& [name, folder] : {std::pair{"Song", song}, std::pair{"Other", other}}) {
    const json* project = project_named(projects, name);
    ASSERT_TRUE(project) << name << ": " << projects;
    EXPECT_EQ((*project)["ableton_path"], folder.string());
    ASSERT_FALSE((*project)["captures"].empty()) << name;
    for (const auto& take : (*project)["captures"]) EXPECT_EQ(take["take_origin"], "scanned");
  }

  // The same plan id again, after the run has changed the folder the plan described.
  EXPECT_EQ(core.text(core.command("run_organize", json{{"planId", plan_id}}.dump())),
            "This plan is out of date. Review it again before organizing.");

  // Source and destination are equal because the folder was organized in place.
  auto latest = core.command("latest_organize_run");
  EXPECT_EQ(latest, (json{{"runId", report["runId"]},
                          {"source", tree.loose.string()},
                          {"destination", tree.loose.string()},
                          {"organized", 2}}));
  auto undone = core.command("undo_organize", json{{"runId", report["runId"]}}.dump());
  // Names come back in the reverse of the run's order: it organized Other, then Song.
  EXPECT_EQ(undone, json::parse(R"({"restored":["Song","Other"],"kept":[],"unrestored":[],"restoredBeside":[]})"));
  EXPECT_EQ(tree_difference(before, snapshot_tree(tree.loose)), "");
  EXPECT_TRUE(core.command("latest_organize_run").is_null());
  EXPECT_EQ(core.text(core.command("undo_organize", json{{"runId", "../x"}}.dump())),
            "That organize run isn't one Tavrin recorded.");
  auto after_undo = core.command("list_projects");
  EXPECT_FALSE(project_named(after_undo, "Song"));
  EXPECT_EQ(core.command("interrupted_organize_runs"), json::array());
}

// A second run, an undo or a recovery while a run goes: refused at once (door 2 answers
// commands side by side).
TEST(OrganizeRunDoor, OneOperationAtATime) {
  TempDir home;
  LooseTree tree(home.path());
  // A big sample both songs share: copied twice, so the run takes a while.
  als::write_sample(tree.loose / "Samples/kick.wav", 150 * 1024 * 1024);
  ServingProgram program(home.path());
  auto planned = program.call("plan_organize_projects", {{"path", tree.loose.string()}});
  std::optional<json> first;
  // The thread writes `first` through a reference, so the main thread must not read it before
  // join().
  std::thread running([&] { first = program.call("run_organize", {{"planId", (*planned)["planId"]}}); });
  const fs::path journal_root = home / "data/com.vantor.tavrin-studio/organize";
  // Something in the journal folder shows the run has begun; commands sent sooner might not meet
  // it. The thread is joined before FAIL() returns, since destroying a joinable std::thread ends
  // the process.
  if (!test::eventually("the run's journal", [&] { return fs::exists(journal_root) && !fs::is_empty(journal_root); })) {
    running.join();
    FAIL() << "the run wrote no journal";
  }
  // Neither "plan-1" nor "1-1" comes from a reply; the refusal for a busy program is expected
  // whatever the id.
  EXPECT_EQ(program.call("run_organize", {{"planId", "plan-1"}}), json("Tavrin is already organizing a folder."));
  EXPECT_EQ(program.call("undo_organize", {{"runId", "1-1"}}),
            json("Tavrin is organizing a folder. Wait for it to finish, then undo."));
  EXPECT_EQ(program.call("recover_organize_run", {{"runId", "1-1"}}), json("Tavrin is organizing a folder right now."));
  EXPECT_EQ(program.call("interrupted_organize_runs"), json::array());
  running.join();
  // Reading `first` is allowed from here on. An object means the run succeeded, as call() gives an
  // error back as a string.
  ASSERT_TRUE(first && first->is_object());
  EXPECT_EQ((*first)["organized"].size(), 2u) << first->dump();
}

}  // namespace
}  // namespace tavrin::test
