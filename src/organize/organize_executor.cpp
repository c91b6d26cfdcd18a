#include "organize/organize_executor.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "core/private_paths.hpp"
#include "core/utf8.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_flush.hpp"
#include "organize/organize_history_hook.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_kept_copy.hpp"
#include "organize/organize_projects.hpp"
#include "organize/organize_rollback.hpp"
#include "organize/organize_run_folders.hpp"
#include "sets/file_references.hpp"
#include "sets/set_rewrite.hpp"
#include "sets/set_text.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
using organize_plan::FileAction;
using organize_plan::OrganizePlan;
using organize_plan::PlannedProject;
using organize_projects::normalize;

constexpr uint64_t MIB = 1'048'576;

std::string text(const fs::path& path) { return utf8::path_text(path); }

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::string changed_since_review(std::string_view path) {
  return fmt::format("{} changed since the review. Review the plan again before organizing.", path);
}

// Checks 1 to 5: the plan still fits the disk. Returns the summed size of the set files.
std::expected<uint64_t, std::string> check_plan(const OrganizePlan& plan, const std::optional<std::string>& open_set) {
  if (plan.projects.empty()) return std::unexpected(std::string("There are no sets to organize."));
  auto destination = stat_of(plan.destination);
  if (!destination || !S_ISDIR(destination->st_mode))
    return std::unexpected(fmt::format("{} isn't there any more.", plan.destination));
  for (const auto& project : plan.projects)
    if (path_exists(project.folder))
      return std::unexpected(fmt::format(
          "{} already exists. Review the plan again so Tavrin can pick another name.", project.folder));
  if (open_set) {
    const fs::path open = normalize(fs::path(*open_set));
    for (const auto& project : plan.projects)
      for (const auto& set : project.sets)
        if (normalize(fs::path(set.from)) == open)
          return std::unexpected(fmt::format("{} is open in Ableton. Close it, then organize.", text(open)));
  }
  uint64_t set_bytes = 0;
  for (const auto& project : plan.projects) {
    for (const auto& set : project.sets) {
      auto st = stat_of(set.from);
      if (!st) return std::unexpected(changed_since_review(set.from));
      set_bytes += static_cast<uint64_t>(st->st_size);
    }
    for (const auto& file : project.files) {
      auto st = stat_of(file.from);
      if (!st || static_cast<uint64_t>(st->st_size) != file.bytes) return std::unexpected(changed_since_review(file.from));
    }
  }
  return set_bytes;
}

bool same_volume(const fs::path& a, const fs::path& b) {
  auto first = stat_of(a), second = stat_of(b);
  return first && second && first->st_dev == second->st_dev;
}

uint64_t with_margin(uint64_t bytes) { return static_cast<uint64_t>(static_cast<double>(bytes) * 1.1); }

std::expected<void, std::string> check_space(const fs::path& folder, uint64_t needed, const FreeSpace& free_space) {
  auto available = free_space(folder);
  if (!available)
    return std::unexpected(fmt::format("Tavrin couldn't check the free space on {}, so it won't start.", text(folder)));
  if (*available < needed)
    return std::unexpected(fmt::format("Organizing needs {} free on {} and only {} is available.", human_bytes(needed),
                                       text(folder), human_bytes(*available)));
  return {};
}

// Checks 6 to 8. The journal folder on another volume only receives the archived sets.
std::expected<void, std::string> check_room(const ExecuteInputs& in, uint64_t set_bytes) {
  const auto& plan = in.plan;
  const uint64_t copied = plan.totals.bytes_copied, moved = plan.totals.bytes_moved;
  uint64_t total = set_bytes + copied;
  if (!organize_projects::same_drive(plan.source, plan.destination)) total += moved;
  if (in.keep_copy) total += set_bytes + moved;
  const uint64_t needed = with_margin(total);

  if (auto made = private_paths::create_private_directories(in.journal_dir); made)
    return std::unexpected(fmt::format("Tavrin couldn't create its journal folder: {}", os_error_text(made)));
  if (auto room = check_space(plan.destination, needed, in.free_space); !room) return room;
  const bool apart = !same_volume(in.journal_dir, plan.destination);
  return check_space(in.journal_dir, apart ? with_margin(set_bytes) : needed, in.free_space);
}

std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_paths::PRIVATE_FILE_MODE);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(os_error_text(error));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

// A run folder of its own: a run id already taken in this journal folder moves on a millisecond.
std::expected<std::pair<std::string, fs::path>, std::string> make_run_folder(const fs::path& journal_dir) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  for (;; ++ms) {
    std::string id = make_run_id(ms);
    fs::path run = journal_dir / id;
    if (::mkdir(run.c_str(), private_paths::PRIVATE_FOLDER_MODE) == 0) {
      if (::mkdir((run / ORIGINALS_FOLDER).c_str(), private_paths::PRIVATE_FOLDER_MODE) != 0)
        return std::unexpected(fmt::format("Tavrin couldn't create its journal: {}", os_error_text(errno)));
      return std::pair{std::move(id), std::move(run)};
    }
    if (errno != EEXIST) return std::unexpected(fmt::format("Tavrin couldn't create its journal: {}", os_error_text(errno)));
  }
}

struct StartedRun {
  std::string id;
  fs::path folder;
  Journal journal;
};

std::expected<StartedRun, std::string> start_run(const OrganizePlan& plan, const fs::path& journal_dir) {
  auto run = make_run_folder(journal_dir);
  if (!run) return std::unexpected(run.error());
  auto& [id, folder] = *run;
  if (auto written = write_new_file(folder / PLAN_FILE, organize_plan::plan_file_text(plan)); !written)
    return std::unexpected(fmt::format("Tavrin couldn't write its journal: {}", written.error()));
  auto journal = Journal::create(folder / JOURNAL_FILE);
  if (!journal) return std::unexpected(journal.error());
  write_marker(folder, DATES_KEPT_MARKER);
  write_marker(folder, FOLDERS_DATED_MARKER);
  if (auto written = journal->append(entry::RunStarted{plan.destination}); !written)
    return std::unexpected(written.error());
  return StartedRun{std::move(id), std::move(folder), std::move(*journal)};
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// A set read, rewritten and compressed in memory before anything on disk changes. Only the
// compressed set is kept, with what checking it once written needs: the texts are held one at a
// time, inside the budget for reading sets.
struct PreparedSet {
  organize_rewrite::GzippedRewrite rewritten;
  Fingerprint print;
};

// Turns a step's result into the project's failure text.
#define TRY_STEP(step)                                          \
  do {                                                          \
    if (auto step_result = (step); !step_result)                \
      return std::unexpected(std::string(step_result.error())); \
  } while (0)

// One project in three parts: prepared in memory (sets read, rewritten and compressed, the
// folders it makes found) before anything on disk changes; its file steps, noted in a flush group;
// and, once that group is on the device, its history moved.
class ProjectRun {
 public:
  ProjectRun(const ExecuteInputs& in, StartedRun& run, uint64_t index, const PlannedProject& project)
      : in_(in), run_(run), index_(index), project_(project) {}

  std::expected<void, std::string> prepare() {
    auto targets = organize_rewrite::targets_for_project(project_);
    if (!targets) return std::unexpected(targets.error());
    for (const auto& set : project_.sets) {
      auto original = organize_rewrite::read_set_for_rewrite(set.from);
      if (!original) return std::unexpected(original.error());
      // The compressed set fits beside its text within the budget, or the set is refused.
      auto rewritten = organize_rewrite::rewrite_set_gzip(*original, fs::path(set.from).parent_path(), *targets,
                                                          organize_rewrite::gzip_room_beside(original->size()));
      original = als::SetText();
      if (!rewritten) return std::unexpected(fmt::format("{}: {}", set.from, rewritten.error()));
      Fingerprint print = fingerprint_of(rewritten->gzip);
      prepared_bytes_ += rewritten->gzip.size();
      prepared_.push_back({std::move(*rewritten), print});
    }
    find_folders();
    return {};
  }

  // The folders the project makes, as the disk stands now.
  void find_folders() {
    const fs::path folder(project_.folder);
    std::vector<fs::path> wanted{folder, folder / "Ableton Project Info"};
    for (const auto& file : project_.files) wanted.push_back(fs::path(file.to).parent_path());
    for (const auto& set : project_.sets) wanted.push_back(fs::path(set.to).parent_path());
    folders_ = missing_folders(wanted);
  }
  const std::vector<fs::path>& folders() const { return folders_; }
  uint64_t file_steps() const { return project_.files.size() + 2 * project_.sets.size(); }
  uint64_t prepared_bytes() const { return prepared_bytes_; }
  uint64_t index() const { return index_; }
  const PlannedProject& project() const { return project_; }

  // Every line of the project, from "projectStarted" to "historyMoved": written ahead of all its
  // steps. Putting back history that never moved changes nothing.
  bool lines_written() const { return !lines_.empty(); }
  const std::vector<Entry>& lines() {
    if (!lines_.empty()) return lines_;
    lines_.push_back(entry::ProjectStarted{index_, project_.name});
    for (const auto& made : folders_) lines_.push_back(entry::CreatedDir{text(made)});
    for (const auto& file : project_.files) {
      if (file.action == FileAction::Copy) lines_.push_back(entry::Copied{file.from, file.to, file_state(file.from)});
      else lines_.push_back(entry::Moved{file.from, file.to});
    }
    for (size_t k = 0; k < project_.sets.size(); ++k) {
      lines_.push_back(entry::WroteSet{project_.sets[k].to});
      lines_.push_back(entry::SetVerified{project_.sets[k].to, prepared_[k].print.bytes, prepared_[k].print.crc});
    }
    for (size_t k = 0; k < project_.sets.size(); ++k)
      lines_.push_back(entry::Archived{project_.sets[k].from, text(archived_path(k))});
    if (in_.history) lines_.push_back(entry::HistoryMoved{index_});
    return lines_;
  }

  // The file steps, their copies and new names noted in `group`; nothing is flushed here.
  std::expected<void, std::string> carry_out(FlushGroup& group) {
    for (const auto& made : folders_) TRY_STEP(make_folder(made, group));
    for (const auto& file : project_.files) {
      if (file.action == FileAction::Copy) TRY_STEP(copy_verified(file.from, file.to, group));
      else TRY_STEP(move_file(file.from, file.to, group));
    }
    for (size_t k = 0; k < project_.sets.size(); ++k) TRY_STEP(write_set(project_.sets[k], prepared_[k], group));
    prepared_.clear();  // the sets are written: their memory goes before the rest of the batch
    if (auto made = private_paths::create_private_directories(archive()); made)
      return std::unexpected(os_error_text(made));
    group.changed_folder(archive().parent_path());
    for (size_t k = 0; k < project_.sets.size(); ++k) {
      const fs::path from(project_.sets[k].from), to = archived_path(k);
      // A linked set is archived as the link: the file it points to is not the project's to take.
      TRY_STEP(is_link(from) ? copy_link(from, to, group) : copy_verified(from, to, group));
      group.remove_after_flush(from);
    }
    return {};
  }

  // After the group is on the device and the originals are gone.
  std::expected<void, std::string> finish() {
    if (in_.history) TRY_STEP(in_.history->move_history(run_.id, index_, project_));
    std::vector<fs::path> placed;
    for (const auto& set : project_.sets) placed.emplace_back(set.to);
    date_project_folder(placed, fs::path(project_.folder));
    return {};
  }

 private:
  fs::path archive() const { return run_.folder / ORIGINALS_FOLDER / std::to_string(index_); }
  fs::path archived_path(size_t k) const {
    return archive() / fmt::format("{} {}", k, utf8::path_text(fs::path(project_.sets[k].from).filename()));
  }

  std::expected<void, std::string> write_set(const organize_plan::SetOp& set, const PreparedSet& prepared,
                                             FlushGroup& group) {
    const fs::path to(set.to);
    TRY_STEP(write_new_file(to, prepared.rewritten.gzip, group));
    {
      auto back = organize_rewrite::read_set_for_rewrite(to);
      if (!back) return std::unexpected(back.error());
      if (auto verified = organize_rewrite::verify_rewritten(prepared.rewritten.before, *back, to.parent_path(),
                                                             prepared.rewritten.moved);
          !verified)
        return std::unexpected(
            fmt::format("{} didn't check out after rewriting: {}", set.to, join(verified.error(), "; ")));
    }
    keep_dates(set.from, to);
    auto print = fingerprint(to);
    if (!print) return std::unexpected(print.error());
    if (*print != prepared.print) return std::unexpected(fmt::format("{} didn't check out after writing", set.to));
    return {};
  }

  const ExecuteInputs& in_;
  StartedRun& run_;
  uint64_t index_;
  const PlannedProject& project_;
  std::vector<PreparedSet> prepared_;
  uint64_t prepared_bytes_ = 0;
  std::vector<fs::path> folders_;
  std::vector<Entry> lines_;
};

constexpr const char* CANCELLED_BEFORE = "Organizing was cancelled before this project.";

// Projects carried out together: their lines written with one flush, their steps, one flush group
// for all of them, then their "projectDone" lines with one flush. A folder of small projects costs
// a few flushes per project instead of a dozen. Projects in a batch never make the same folder,
// so rolling one back never takes a folder another still needs. Cancelling stops before the next
// project's steps, as it did project by project.
class Batch {
 public:
  static constexpr size_t MOST_PROJECTS = 32;
  static constexpr uint64_t MOST_FILE_STEPS = 256;
  static constexpr uint64_t MOST_PREPARED_BYTES = 64 * MIB;

  Batch(const ExecuteInputs& in, StartedRun& run, RunReport& report) : in_(in), run_(run), report_(report) {}

  bool empty() const { return items_.empty(); }
  // True when the project may join: room left and none of its folders made by another.
  bool takes(const ProjectRun& project) const {
    if (items_.empty()) return true;
    if (items_.size() >= MOST_PROJECTS || steps_ + project.file_steps() > MOST_FILE_STEPS ||
        bytes_ + project.prepared_bytes() > MOST_PREPARED_BYTES)
      return false;
    return std::ranges::none_of(project.folders(), [&](const fs::path& f) { return claimed_.contains(f); });
  }
  void add(ProjectRun project) {
    steps_ += project.file_steps();
    bytes_ += project.prepared_bytes();
    claimed_.insert(project.folders().begin(), project.folders().end());
    const uint64_t index = project.index();
    items_.push_back({index, std::move(project), std::nullopt});
  }
  // A project that failed before touching the disk: journaled as started and rolled back.
  void refuse(ProjectRun project, std::string reason) {
    const uint64_t index = project.index();
    items_.push_back({index, std::move(project), std::move(reason)});
  }

  // Carries the batch out and empties it. False when the run must stop: cancelled, or a journal
  // that can't be written.
  bool run(std::vector<std::pair<uint64_t, ProjectFailure>>& failed);

 private:
  struct Item {
    uint64_t index;
    ProjectRun project;
    std::optional<std::string> outcome;  // why it was refused, failed or not carried out
    bool reached = false;
  };

  void roll_back_project(ProjectRun& project) {
    auto problems = roll_back(project.lines(), run_.id, in_.history, report_.restored_beside);
    report_.unrestored.insert(report_.unrestored.end(), problems.begin(), problems.end());
  }

  const ExecuteInputs& in_;
  StartedRun& run_;
  RunReport& report_;
  std::vector<Item> items_;
  std::set<fs::path> claimed_;
  uint64_t steps_ = 0;
  uint64_t bytes_ = 0;
};

bool Batch::run(std::vector<std::pair<uint64_t, ProjectFailure>>& failed) {
  // Items come in plan order: each project joins the batch of its turn.
  std::vector<Entry> lines;
  for (auto& item : items_) {
    if (!item.outcome) {
      const auto& own = item.project.lines();
      lines.insert(lines.end(), own.begin(), own.end());
    } else {
      lines.push_back(entry::ProjectStarted{item.index, item.project.project().name});
      lines.push_back(entry::ProjectRolledBack{item.index, *item.outcome});
    }
  }
  auto clear = [this] {
    items_.clear();
    claimed_.clear();
    steps_ = bytes_ = 0;
  };
  // Lines that didn't reach the disk: no step is taken, every project fails with the reason.
  std::optional<std::string> unwritten;
  if (auto written = run_.journal.append_all(lines); !written) unwritten = written.error();

  // Each project's steps in a group of its own: a project that fails is rolled back before its
  // originals could go; the others' groups join one flush.
  const uint64_t total = in_.plan.projects.size();
  FlushGroup together;
  for (auto& item : items_) {
    in_.progress(Progress{item.index, total, item.project.project().name});
    if (in_.cancel.load()) {
      report_.cancelled = true;
      break;
    }
    item.reached = true;
    if (item.outcome) continue;
    if (unwritten) {
      item.outcome = unwritten;
      continue;
    }
    FlushGroup own;
    if (auto done = item.project.carry_out(own); !done) {
      item.outcome = done.error();
      roll_back_project(item.project);
    } else {
      together.absorb(std::move(own));
    }
  }
  auto carried_out = [](const Item& item) { return item.reached && !item.outcome; };
  if (auto flushed = together.finish(); !flushed)
    for (auto item = items_.rbegin(); item != items_.rend(); ++item)
      if (carried_out(*item)) {
        item->outcome = flushed.error();
        roll_back_project(item->project);
      }
  for (auto& item : items_)
    if (carried_out(item))
      if (auto finished = item.project.finish(); !finished) {
        item.outcome = finished.error();
        roll_back_project(item.project);
      }

  std::vector<Entry> ended;
  for (auto& item : items_) {
    if (!item.reached) {
      if (item.project.lines_written()) ended.push_back(entry::ProjectRolledBack{item.index, CANCELLED_BEFORE});
    } else if (!item.outcome) {
      report_.organized.push_back(item.project.project().folder);
      ended.push_back(entry::ProjectDone{item.index});
    } else {
      failed.push_back({item.index, {item.project.project().name, *item.outcome}});
      // A refused project's line is written with its start.
      if (item.project.lines_written() || unwritten)
        ended.push_back(entry::ProjectRolledBack{item.index, *item.outcome});
    }
  }
  clear();
  if (auto written = run_.journal.append_all(ended); !written) {
    note_journal_problem(report_.journal_problem, written.error());
    return false;
  }
  return !report_.cancelled;
}

#undef TRY_STEP

// The copy could not be made: its remains go and the run ends before any project.
std::string abandon_copy(StartedRun& run, HistoryHook* history, const std::string& error) {
  std::vector<std::string> beside;
  auto lines = copy_entries(run.journal.entries());
  auto problems = roll_back(lines, run.id, history, beside);
  if (auto written = run.journal.append(entry::RunEnded{true}); !written) return written.error();
  if (!problems.empty())
    return fmt::format("Tavrin couldn't make the copy and couldn't remove all of it: {}", join(problems, "; "));
  return fmt::format("Tavrin couldn't make the copy, so it didn't start organizing. {}", error);
}

}  // namespace

std::expected<RunReport, std::string> execute(const ExecuteInputs& in) {
  const OrganizePlan& plan = in.plan;
  auto set_bytes = check_plan(plan, in.open_set);
  if (!set_bytes) return std::unexpected(set_bytes.error());
  if (auto room = check_room(in, *set_bytes); !room) return std::unexpected(room.error());

  auto run = start_run(plan, in.journal_dir);
  if (!run) return std::unexpected(run.error());

  RunReport report;
  report.run_id = run->id;
  report.destination = plan.destination;
  report.kept_in_place = plan.delete_after;
  if (in.keep_copy) {
    auto copy = keep_copy(plan, run->journal);
    if (!copy) return std::unexpected(abandon_copy(*run, in.history, copy.error()));
    report.copy = std::move(*copy);
  }

  const uint64_t total = plan.projects.size();
  std::vector<std::pair<uint64_t, ProjectFailure>> failed;
  Batch batch(in, *run, report);
  bool going = true;
  for (uint64_t i = 0; i < total && going; ++i) {
    if (in.cancel.load()) {
      if (batch.empty()) {
        in.progress(Progress{i, total, plan.projects[i].name});
        report.cancelled = true;
      }
      break;  // a waiting batch stops before its first project
    }
    ProjectRun next(in, *run, i, plan.projects[i]);
    if (auto ready = next.prepare(); !ready) {
      batch.refuse(std::move(next), ready.error());
      continue;
    }
    if (!batch.takes(next)) {
      going = batch.run(failed);
      next.find_folders();  // the batch may have made some of them
    }
    if (going) batch.add(std::move(next));
  }
  if (going && !batch.empty()) batch.run(failed);
  std::ranges::stable_sort(failed, {}, &std::pair<uint64_t, ProjectFailure>::first);
  for (auto& [index, failure] : failed) report.failed.push_back(std::move(failure));

  if (auto ended = run->journal.append(entry::RunEnded{report.cancelled}); !ended)
    note_journal_problem(report.journal_problem, ended.error());
  in.progress(Progress{total, total, ""});
  return report;
}

nlohmann::ordered_json failures_json(const std::vector<ProjectFailure>& failures) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& f : failures) out.push_back({{"name", f.name}, {"reason", f.reason}});
  return out;
}

std::string run_report_json(const RunReport& r) {
  nlohmann::ordered_json out;
  out["runId"] = r.run_id;
  out["destination"] = r.destination;
  out["organized"] = r.organized;
  out["failed"] = failures_json(r.failed);
  out["cancelled"] = r.cancelled;
  out["keptInPlace"] = r.kept_in_place;
  out["copy"] = r.copy ? nlohmann::ordered_json(*r.copy) : nlohmann::ordered_json(nullptr);
  out["unrestored"] = r.unrestored;
  out["restoredBeside"] = r.restored_beside;
  out["journalProblem"] = r.journal_problem ? nlohmann::ordered_json(*r.journal_problem) : nlohmann::ordered_json(nullptr);
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string progress_json(const Progress& p) {
  nlohmann::ordered_json out;
  out["done"] = p.done;
  out["total"] = p.total;
  out["project"] = p.project;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrin::organize_execute
