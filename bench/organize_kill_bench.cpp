// Organizing killed anywhere: 50 rounds (TAVRIN_BENCH_KILLS), each a run with a kept copy over a
// loose folder of five songs (the last in plan order too big to share a batch, so that kills
// inside it leave the other four moved), ended by SIGKILL at a random journal line, file step or
// copy start; then the producer saves one of the source sets in Live (a new set at its old path)
// before Tavrin recovers the run. Counted over all rounds: sets lost, files left that the producer
// did not make, "(restored)" duplicates, notes that call an untouched copy changed, and rounds where
// a project had moved without undo being offered (or where that undo left debris). The baseline is
// the same run carried out whole, timed beside the load average.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "fixtures/als_writer.hpp"
#include "organize/organize_executor.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_kept_copy.hpp"
#include "organize/organize_latest_run.hpp"
#include "organize/organize_recovery.hpp"
#include "organize/organize_rollback.hpp"
#include "organize/organize_survey.hpp"
#include "organize/organize_system_calls.hpp"
#include "organize/organize_undo.hpp"

namespace fs = std::filesystem;
namespace ox = tavrin::organize_execute;
namespace als = tavrin::test::als;

namespace {

// Points passed so far, by kind, and the one (kind, number) at which this process dies.
int passed[3] = {0, 0, 0};
int kill_kind = -1, kill_at = 0;

}  // namespace

// The organizer's system calls for this program: the shipped ones, and a SIGKILL at the chosen point.
namespace tavrin::organize_execute::system {

ssize_t write(int fd, const void* data, size_t size, WriteKind) { return shipped::write(fd, data, size); }
int fsync(int fd) { return shipped::fsync(fd); }
int fdatasync(int fd) { return shipped::fdatasync(fd); }
int syncfs(int fd) { return shipped::syncfs(fd); }
int rename_noreplace(const char* from, const char* to) { return shipped::rename_noreplace(from, to); }
int unlink(const char* path) { return shipped::unlink(path); }
void reached(Point point) {
  const int kind = static_cast<int>(point);
  if (++passed[kind] == kill_at && kind == kill_kind) ::kill(::getpid(), SIGKILL);
}

}  // namespace tavrin::organize_execute::system

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Samples of Third: more than the 256 file steps one batch of projects takes.
constexpr int STRINGS = 260;

// Five songs: Song (two versions and a backup), Other (a sample from outside), Third (many samples),
// Fourth, Fifth.
void make_loose(const fs::path& root) {
  const fs::path loose = root / "Loose";
  auto sample = [](const fs::path& path, size_t bytes, char seed) {
    fs::create_directories(path.parent_path());
    std::string data(bytes, seed);
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(data[i] + i * 31);
    std::ofstream(path, std::ios::binary) << data;
  };
  sample(loose / "Samples/kick.wav", 4000, 'k');
  sample(loose / "Samples/pad.wav", 3000, 'p');
  sample(loose / "Samples/hat.wav", 2000, 'h');
  sample(loose / "Samples/bass.wav", 5000, 'b');
  sample(root / "Elsewhere/vox.wav", 3000, 'v');
  const als::Ref kick{"", "Samples/kick.wav", "1"};
  als::write_set(loose / "Song.als", {kick});
  als::write_set(loose / "Song v2.als", {als::Ref{"", "Samples/pad.wav", "1"}});
  als::write_set(loose / "Song [2024-03-01 120000].als", {kick});
  als::write_set(loose / "Other.als", {kick, als::absolute(root / "Elsewhere/vox.wav")});
  // Third uses a box of strings: more file steps than one batch takes, so it is carried out after
  // the others are done, and a kill inside it leaves four projects moved.
  std::vector<als::Ref> third{als::Ref{"", "Samples/hat.wav", "1"}};
  for (int i = 0; i < STRINGS; ++i) {
    const std::string name = "Samples/Strings/str " + std::to_string(i) + ".wav";
    sample(loose / name, 64 + size_t(i), char('s' + i));
    third.push_back(als::Ref{"", name, "1"});
  }
  als::write_set(loose / "Third.als", third);
  als::write_set(loose / "Fourth.als", {als::Ref{"", "Samples/bass.wav", "1"}});
  als::write_set(loose / "Fifth.als", {kick});
}

std::map<std::string, std::string> files_below(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() || it->is_symlink()) files[it->path().string()] = read_file(it->path());
  }
  return files;
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

struct Counts {
  int rounds = 0, killed = 0, sets_lost = 0, stray_files = 0, restored = 0, untrue_labels = 0;
  int moved_rounds = 0, undo_missing = 0, undo_debris = 0, problems = 0;
};

// A whole run in a child process; true when it was killed.
bool run_in_child(const tavrin::organize_plan::OrganizePlan& plan, const fs::path& journal_dir, int kind, int at,
                  int (*seen)[3] = nullptr) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    kill_kind = kind, kill_at = at;
    std::atomic<bool> cancel{false};
    auto report = ox::execute({.plan = plan, .journal_dir = journal_dir, .cancel = cancel, .keep_copy = true});
    (void)!::write(pipe_fds[1], passed, sizeof passed);
    ::_exit(report && report->failed.empty() ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  if (seen) (void)!::read(pipe_fds[0], *seen, sizeof *seen);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void round_of(const fs::path& dir, std::mt19937& random, const int (&whole)[3], Counts& counts) {
  make_loose(dir);
  auto plan = tavrin::organize_projects::plan_organize_into(dir / "Loose", std::nullopt, std::nullopt);
  if (!plan) {
    ++counts.problems;
    return;
  }
  const fs::path journal_dir = dir / "journal";
  const auto before = files_below(dir, journal_dir);
  int kind = static_cast<int>(random() % 3);
  while (whole[kind] == 0) kind = static_cast<int>(random() % 3);
  const int at = 1 + static_cast<int>(random() % static_cast<unsigned>(whole[kind]));
  ++counts.rounds;
  if (!run_in_child(*plan, journal_dir, kind, at)) return;
  ++counts.killed;
  std::vector<std::string> runs;
  if (fs::exists(journal_dir))
    for (const auto& e : fs::directory_iterator(journal_dir)) runs.push_back(e.path().filename().string());
  if (runs.size() != 1) return;  // killed before the run had a folder: nothing changed
  const std::string run_id = runs[0];

  // The producer saves one source set in Live: a set with one more sample, at its old path.
  std::vector<const tavrin::organize_plan::SetOp*> sets;
  for (const auto& project : plan->projects)
    for (const auto& set : project.sets) sets.push_back(&set);
  const auto& saved = *sets[random() % sets.size()];
  als::write_set(saved.from, {als::Ref{"", "Samples/kick.wav", "1"}, als::Ref{"", "Samples/hat.wav", "1"}});
  const std::string save = read_file(saved.from);

  auto notes = ox::recover_run(journal_dir, run_id, nullptr);
  if (!notes) {
    ++counts.problems;
    return;
  }
  for (const auto& note : *notes) {
    if (note.find("changed after Tavrin wrote it") != std::string::npos) ++counts.untrue_labels;
    // History lines have no hook here; those texts say only that.
    else if (note.find("history") == std::string::npos && note.find("was saved again") == std::string::npos)
      ++counts.problems;
  }

  // What the journal says now: done projects, a finished kept copy.
  auto journal = ox::Journal::open(journal_dir / run_id / ox::JOURNAL_FILE);
  if (!journal) {
    ++counts.problems;
    return;
  }
  std::set<uint64_t> done;
  for (const auto& span : ox::project_spans(journal->entries()))
    if (span.done) done.insert(span.index);
  const bool copy_stays = !done.empty() && ox::has_line<ox::entry::CopyDone>(journal->entries());
  const fs::path kept_copy = dir / "Loose (before organizing)";

  // Sets lost: an original neither at its place nor set aside in the run folder, or the save gone.
  const auto after = files_below(dir, journal_dir);
  std::set<std::string> archived_bytes;
  for (const auto& e : fs::recursive_directory_iterator(journal_dir / run_id / ox::ORIGINALS_FOLDER))
    if (e.is_regular_file()) archived_bytes.insert(read_file(e.path()));
  for (const auto* set : sets) {
    if (set == &saved) {
      counts.sets_lost += !after.contains(set->from) || after.at(set->from) != save;
      continue;
    }
    const std::string& original = before.at(set->from);
    const bool at_place = after.contains(set->from) && after.at(set->from) == original;
    counts.sets_lost += !at_place && !archived_bytes.contains(original);
  }
  // Files the producer did not make: anything not there before, not their save, not in a done
  // project's folder, and not the kept copy a done project keeps for undo.
  for (const auto& [path, bytes] : after) {
    if (fs::path(path).filename().string().find("(restored") != std::string::npos) ++counts.restored;
    if (before.contains(path) || path == saved.from) continue;
    bool expected = copy_stays && inside(path, kept_copy);
    for (uint64_t index : done) expected = expected || inside(path, plan->projects[index].folder);
    counts.stray_files += !expected;
  }

  if (done.empty()) return;
  ++counts.moved_rounds;
  auto latest = ox::latest_run(journal_dir);
  if (!latest || latest->run_id != run_id || latest->organized != done.size()) {
    ++counts.undo_missing;
    return;
  }
  auto undone = ox::undo_run(journal_dir, run_id, std::nullopt, nullptr);
  if (!undone) {
    ++counts.undo_missing;
    return;
  }
  // After undo the folder is as before, but for the producer's save.
  auto restored = files_below(dir, journal_dir);
  for (const auto& [path, bytes] : restored) {
    const bool is_save = path == saved.from && bytes == save;
    counts.undo_debris += !is_save && (!before.contains(path) || before.at(path) != bytes);
  }
  for (const auto& [path, bytes] : before)
    if (path != saved.from && !restored.contains(path)) ++counts.undo_debris;
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

void BM_OrganizeKilledAnywhere(benchmark::State& state) {
  const char* chosen = std::getenv("TAVRIN_BENCH_KILLS");
  const int wanted = chosen ? std::atoi(chosen) : 50;
  const fs::path scratch = fs::temp_directory_path() / ("tavrin-organize-kill-" + std::to_string(::getpid()));
  for (auto _ : state) {
    // The baseline: the same run carried out whole, counting the points a kill can land on.
    int whole[3] = {0, 0, 0};
    fs::create_directories(scratch / "whole");
    make_loose(scratch / "whole");
    auto plan = tavrin::organize_projects::plan_organize_into(scratch / "whole/Loose", std::nullopt, std::nullopt);
    if (!plan) {
      state.SkipWithError(plan.error().c_str());
      return;
    }
    auto start = std::chrono::steady_clock::now();
    run_in_child(*plan, scratch / "whole/journal", -1, 0, &whole);
    const double whole_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(scratch / "whole");

    std::mt19937 random(20260514);
    Counts counts;
    start = std::chrono::steady_clock::now();
    for (int round = 0; counts.killed < wanted && round < wanted * 4; ++round) {
      const fs::path dir = scratch / std::to_string(round);
      fs::create_directories(dir);
      round_of(dir, random, whole, counts);
      fs::remove_all(dir);
    }
    const double rounds_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["kills"] = counts.killed;
    state.counters["sets_lost"] = counts.sets_lost;
    state.counters["stray_files"] = counts.stray_files;
    state.counters["restored_duplicates"] = counts.restored;
    state.counters["untrue_labels"] = counts.untrue_labels;
    state.counters["rounds_with_moved_projects"] = counts.moved_rounds;
    state.counters["undo_missing"] = counts.undo_missing;
    state.counters["undo_debris"] = counts.undo_debris;
    state.counters["other_problems"] = counts.problems;
    state.counters["whole_run_ms"] = whole_ms;
    state.counters["ms_per_round_over_whole_run"] = counts.rounds ? rounds_ms / counts.rounds / whole_ms : 0;
    state.counters["load_1min"] = load_average();
  }
  fs::remove_all(scratch);
}
BENCHMARK(BM_OrganizeKilledAnywhere)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
