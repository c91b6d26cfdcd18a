// Organize runs: 50 generated projects of 100 files each (one set and 99 samples it uses, about
// TAVRIN_BENCH_ORGANIZE_MB of audio in all, default 2048; 20480 for the large case), and a folder
// of 20 loose one-song sets (with 6 samples each, and with none), organized by
// the executor, beside the same files renamed one by one (`mv`) on one volume, and beside
// `cp -r` when every move has to copy (between volumes: each rename answers EXDEV here, so the
// copy, its read-back check and its flush run on the same disk as `cp -r`). Reported per run:
// the flushes (fsync and fdatasync) per file step, the share of the time spent flushing, the
// ratios to `mv` and to `cp -r` of the same tree, and the load average.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "fixtures/als_writer.hpp"
#include "organize/organize_executor.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_survey.hpp"
#include "organize/organize_system_calls.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> moves_between_volumes{false};
uint64_t flushes = 0;
Clock::duration flushing{};

template <class Call>
int timed_flush(Call call, int fd) {
  auto start = Clock::now();
  int result = call(fd);
  flushing += Clock::now() - start;
  ++flushes;
  return result;
}

}  // namespace

// The organizer's system calls for this program: the shipped ones, with every flush counted and
// timed, and moves optionally refused as between volumes.
namespace tavrin::organize_execute::system {

ssize_t write(int fd, const void* data, size_t size, WriteKind) { return shipped::write(fd, data, size); }
int fsync(int fd) { return timed_flush(shipped::fsync, fd); }
int fdatasync(int fd) { return timed_flush(shipped::fdatasync, fd); }
int syncfs(int fd) { return timed_flush(shipped::syncfs, fd); }
int rename_noreplace(const char* from, const char* to) {
  if (moves_between_volumes && !std::string_view(from).ends_with(".tavrin-partial")) {
    errno = EXDEV;
    return -1;
  }
  return shipped::rename_noreplace(from, to);
}
int unlink(const char* path) { return shipped::unlink(path); }
void reached(Point) {}

}  // namespace tavrin::organize_execute::system

namespace {

// How many projects of how many samples; the audio shared out among the large case's.
struct Shape {
  int projects = 50;
  int samples = 99;
};
constexpr int LARGE_CASE_FILES = 50 * 99;

uint64_t total_megabytes() {
  const char* chosen = std::getenv("TAVRIN_BENCH_ORGANIZE_MB");
  return chosen ? std::strtoull(chosen, nullptr, 10) : 2048;
}

// Loose/<song n>.als using Loose/Samples/<n>/<i>.wav.
void generate(const fs::path& loose, Shape shape) {
  const auto [projects, samples] = shape;
  const uint64_t sample_bytes = total_megabytes() * 1024 * 1024 / LARGE_CASE_FILES;
  std::string bytes(sample_bytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
  for (int p = 0; p < projects; ++p) {
    std::vector<tavrin::test::als::Ref> refs;
    for (int s = 0; s < samples; ++s) {
      std::string relative = "Samples/" + std::to_string(p) + "/" + std::to_string(s) + ".wav";
      fs::create_directories((loose / relative).parent_path());
      bytes[0] = char(p), bytes[1] = char(s);
      std::ofstream(loose / relative, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
      refs.push_back({"", relative, "1"});
    }
    fs::create_directories(loose);
    tavrin::test::als::write_set(loose / ("Song " + std::to_string(p) + ".als"), refs);
  }
  ::sync();
}

void run_command(const std::vector<std::string>& argv) {
  pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("tavrin-organize-bench-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
};

// Journal lines that place, write or archive one file: the run's file steps.
uint64_t file_steps(const fs::path& journal_dir) {
  namespace ox = tavrin::organize_execute;
  uint64_t steps = 0;
  for (const auto& run : fs::directory_iterator(journal_dir)) {
    auto journal = ox::Journal::open(run.path() / ox::JOURNAL_FILE);
    if (!journal) continue;
    for (const auto& line : journal->entries())
      steps += std::holds_alternative<ox::entry::Moved>(line) || std::holds_alternative<ox::entry::Copied>(line) ||
               std::holds_alternative<ox::entry::WroteSet>(line) || std::holds_alternative<ox::entry::Archived>(line);
  }
  return steps;
}

// The same files renamed one by one into project folders, as `mv` would.
double mv_seconds(const fs::path& scratch, Shape shape) {
  const auto [projects, samples] = shape;
  const fs::path loose = scratch / "Loose";
  auto start = Clock::now();
  for (int p = 0; p < projects; ++p) {
    fs::path target = scratch / ("Song " + std::to_string(p) + " Project");
    fs::create_directories(target / "Samples");
    fs::rename(loose / ("Song " + std::to_string(p) + ".als"), target / ("Song " + std::to_string(p) + ".als"));
    for (int s = 0; s < samples; ++s)
      fs::rename(loose / "Samples" / std::to_string(p) / (std::to_string(s) + ".wav"),
                 target / "Samples" / (std::to_string(s) + ".wav"));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cp_r_seconds(const fs::path& scratch) {
  auto start = Clock::now();
  run_command({"cp", "-r", (scratch / "Loose").string(), (scratch / "Copied").string()});
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

void BM_OrganizeRun(benchmark::State& state) {
  const bool apart = state.range(0) != 0;
  const Shape shape{static_cast<int>(state.range(1)), static_cast<int>(state.range(2))};
  double seconds = 0, mv = 0, cp_r = 0, flush_seconds = 0;
  uint64_t flush_count = 0, steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Scratch scratch;
    const fs::path loose = scratch.dir / "Loose";
    generate(loose, shape);
    auto plan = tavrin::organize_projects::plan_organize_into(loose, std::nullopt, std::nullopt);
    if (!plan) state.SkipWithError(plan.error().c_str());
    moves_between_volumes = apart;
    flushes = 0;
    flushing = {};
    std::atomic<bool> cancel{false};
    state.ResumeTiming();
    auto start = Clock::now();
    auto report = tavrin::organize_execute::execute({.plan = *plan, .journal_dir = scratch.dir / "journal", .cancel = cancel});
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    if (!report || report->organized.size() != size_t(shape.projects))
      state.SkipWithError("the run didn't organize every project");
    flush_count = flushes;
    flush_seconds = std::chrono::duration<double>(flushing).count();
    steps = file_steps(scratch.dir / "journal");

    // The baselines, each on a fresh copy of the same files.
    {
      Scratch second;
      generate(second.dir / "Loose", shape);
      mv = mv_seconds(second.dir, shape);
    }
    {
      Scratch third;
      generate(third.dir / "Loose", shape);
      cp_r = cp_r_seconds(third.dir);
    }
    state.ResumeTiming();
  }
  state.SetLabel("load " + load_average());
  state.counters["seconds"] = seconds;
  state.counters["mv_seconds"] = mv;
  state.counters["cp_r_seconds"] = cp_r;
  state.counters["x_mv"] = mv > 0 ? seconds / mv : 0;
  state.counters["x_cp_r"] = cp_r > 0 ? seconds / cp_r : 0;
  state.counters["file_steps"] = double(steps);
  state.counters["fsyncs"] = double(flush_count);
  state.counters["fsyncs_per_step"] = steps > 0 ? double(flush_count) / double(steps) : 0;
  state.counters["fsync_share"] = seconds > 0 ? flush_seconds / seconds : 0;
}

}  // namespace

BENCHMARK(BM_OrganizeRun)
    ->Args({0, 50, 99})
    ->Args({1, 50, 99})
    ->Args({0, 20, 6})
    ->Args({1, 20, 6})
    ->Args({0, 20, 0})
    ->ArgNames({"between_volumes", "projects", "samples"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
