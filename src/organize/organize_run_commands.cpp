/*
 * Carries out the organize commands: each handler reads its arguments, finds the journal folder
 * through the app's storage, calls the run, undo or recovery routine and turns the result into a
 * JSON reply. Two process-wide flags tie the handlers together. Running, undoing and recovering
 * hold the busy flag for their whole length and refuse to start when it is taken, while the other
 * handlers work without claiming it. Cancelling only raises the second flag, which the running
 * organize was given by reference.
 */
#include "organize/organize_run_commands.hpp"

#include <atomic>

#include "capture/app_state.hpp"
#include "commands/args.hpp"
#include "organize/organize_executor.hpp"
#include "organize/organize_history.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_latest_run.hpp"
#include "organize/organize_recovery.hpp"
#include "organize/organize_rescan.hpp"
#include "organize/organize_undo.hpp"
#include "organize/reviewed_plan.hpp"
#include "sets/open_in_live.hpp"

namespace tavrin::organize_execute {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

// One organizer operation at a time (run, undo or recovery), and a cancel for the running run.
std::atomic<bool> ORGANIZE_RUNNING{false};
std::atomic<bool> ORGANIZE_CANCEL{false};

// Claims the busy flag; gives it back when it goes out of scope, on every way out.
class BusyClaim {
 public:
  // exchange sets the flag and returns its old value in one step, so of two commands arriving
  // together just one sees false and gets the claim.
  BusyClaim() : claimed_(!ORGANIZE_RUNNING.exchange(true)) {}
  // A refused claim must leave the flag alone, or the second caller would free it while the first
  // is still working.
  ~BusyClaim() {
    if (claimed_) ORGANIZE_RUNNING.store(false);
  }
  // A copy would clear the flag when it is destroyed, while the first claim still counts on it.
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  explicit operator bool() const { return claimed_; }

 private:
  bool claimed_;
};

CommandResult run_organize(const json& args, CommandEnv& env) {
  auto plan_id = commands::arg<std::string>(args, "run_organize", "planId");
  if (!plan_id) return std::unexpected(plan_id.error());
  auto keep_copy = commands::optional_arg<bool>(args, "run_organize", "keepCopy");
  if (!keep_copy) return std::unexpected(keep_copy.error());

  // Claimed before the plan is taken from its slot, so a refused call doesn't touch the waiting
  // plan.
  BusyClaim busy;
  if (!busy) return fail("Tavrin is already organizing a folder.");
  auto plan = organize_projects::organize_plan_slot().take(*plan_id);
  if (!plan) return fail(plan.error());
  // Clears a cancel left from an earlier run or sent while nothing was running; otherwise this run
  // would start with it already set. Only the holder of the claim gets here, so another run's
  // cancel isn't wiped.
  ORGANIZE_CANCEL.store(false);
  auto history = organize_history(*env.app.storage);
  auto journal_dir = organize_journal_dir(history.storage());
  if (!journal_dir) return fail(journal_dir.error());
  auto open_set = open_in_live::live_open_set(*env.app.connection);

  // The history is passed by address and the cancel flag by reference, so both must outlive this
  // call. A keepCopy that wasn't given counts as false.
  auto report = execute(ExecuteInputs{
      .plan = *plan,
      .journal_dir = *journal_dir,
      .cancel = ORGANIZE_CANCEL,
      .open_set = std::move(open_set),
      .history = &history,
      .keep_copy = keep_copy->value_or(false),
      .progress = [&env](const Progress& p) { env.events.emit("organize-progress", progress_json(p)); },
  });
  if (!report) return fail(report.error());
  // The rescan happens while the busy claim is still held, so no undo or recovery can start until
  // it is over.
  return commands::CommandReply{run_report_json(after_organize(*env.app.storage, *report))};
}

// Takes no claim, since it has to work while a run holds it. It returns at once and doesn't wait
// for the run to stop.
CommandResult cancel_organize(const json&, CommandEnv&) {
  ORGANIZE_CANCEL.exchange(true);
  return commands::ok_null();
}

CommandResult latest_organize_run(const json&, CommandEnv& env) {
  auto journal_root = organize_journal_dir(organize_history(*env.app.storage).storage());
  if (!journal_root) return fail(journal_root.error());
  return commands::CommandReply{run_summary_json(latest_run(*journal_root))};
}

CommandResult undo_organize(const json& args, CommandEnv& env) {
  auto run_id = commands::arg<std::string>(args, "undo_organize", "runId");
  if (!run_id) return std::unexpected(run_id.error());
  BusyClaim busy;
  if (!busy) return fail("Tavrin is organizing a folder. Wait for it to finish, then undo.");
  auto history = organize_history(*env.app.storage);
  auto open_set = open_in_live::live_open_set(*env.app.connection);
  auto journal_root = organize_journal_dir(history.storage());
  if (!journal_root) return fail(journal_root.error());
  auto report = undo_run(*journal_root, *run_id, open_set, &history);
  if (!report) return fail(report.error());
  return commands::CommandReply{undo_report_json(*report)};
}

CommandResult interrupted_organize_runs(const json&, CommandEnv& env) {
  // A run in progress has no "runEnded" line yet and would look interrupted, so nothing is listed
  // while the flag is up.
  if (ORGANIZE_RUNNING.load()) return commands::CommandReply{"[]"};
  auto journal_root = organize_journal_dir(organize_history(*env.app.storage).storage());
  if (!journal_root) return fail(journal_root.error());
  return commands::CommandReply{interrupted_runs_json(interrupted_runs(*journal_root))};
}

CommandResult recover_organize_run(const json& args, CommandEnv& env) {
  auto run_id = commands::arg<std::string>(args, "recover_organize_run", "runId");
  if (!run_id) return std::unexpected(run_id.error());
  BusyClaim busy;
  if (!busy) return fail("Tavrin is organizing a folder right now.");
  auto history = organize_history(*env.app.storage);
  auto journal_root = organize_journal_dir(history.storage());
  if (!journal_root) return fail(journal_root.error());
  auto notes = recover_run(*journal_root, *run_id, &history);
  if (!notes) return fail(notes.error());
  return commands::ok(nlohmann::json(*notes));
}

}  // namespace

// A new command that changes the disk needs a BusyClaim in its handler, as run, undo and recovery
// have; registering it here adds no such guard.
void register_organize_run_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("run_organize", run_organize);
  dispatcher.add("cancel_organize", cancel_organize);
  dispatcher.add("latest_organize_run", latest_organize_run);
  dispatcher.add("undo_organize", undo_organize);
  dispatcher.add("interrupted_organize_runs", interrupted_organize_runs);
  dispatcher.add("recover_organize_run", recover_organize_run);
}

}  // namespace tavrin::organize_execute
