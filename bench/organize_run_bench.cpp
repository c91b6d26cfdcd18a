// Organize runs: 50 generated projects of 100 files each (one set and 99 samples it uses, about
// TAVRIN_BENCH_ORGANIZE_MB of audio in all, default 2048; 20480 for the large case) organized by
// the executor, beside the same files renamed one by one (`mv`) on one volume, and beside
// `cp -r` when every move has to copy (between volumes: each rename answers EXDEV here, so the
// copy, its read-back check and its flush run on the same disk as `cp -r`). Reported per run:
// journal lines per second and the share of the time spent flushing.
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
uint64_t journal_lines = 0;
Clock::duration flushing{};

}  // namespace

// The organizer's system calls for this program: plain, with the time spent in fsync counted and
// moves optionally refused as between volumes.
namespace tavrin::organize_execute::system {

ssize_t write(int fd, const void* data, size_t size, WriteKind) { return ::write(fd, data, size); }
int fsync(int fd) {
  auto start = Clock::now();
  int result = ::fsync(fd);
  flushing += Clock::now() - start;
  return result;
}
int rename_noreplace(const char* from, const char* to) {
  if (moves_between_volumes && !std::string_view(from).ends_with(".tavrin-partial")) {
    errno = EXDEV;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
void reached(Point point) {
  if (point == Point::JournalLineOnDisk) ++journal_lines;
}

}  // namespace tavrin::organize_execute::system

namespace {

constexpr int PROJECTS = 50;
constexpr int SAMPLES = 99;

uint64_t total_megabytes() {
  const char* chosen = std::getenv("TAVRIN_BENCH_ORGANIZE_MB");
  return chosen ? std::strtoull(chosen, nullptr, 10) : 2048;
}

// Loose/<song n>.als using Loose/Samples/<n>/<i>.wav.
void generate(const fs::path& loose) {
  const uint64_t sample_bytes = total_megabytes() * 1024 * 1024 / (PROJECTS * SAMPLES);
  std::string bytes(sample_bytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
  for (int p = 0; p < PROJECTS; ++p) {
    std::vector<tavrin::test::als::Ref> refs;
    for (int s = 0; s < SAMPLES; ++s) {
      std::string relative = "Samples/" + std::to_string(p) + "/" + std::to_string(s) + ".wav";
      fs::create_directories((loose / relative).parent_path());
      bytes[0] = char(p), bytes[1] = char(s);
      std::ofstream(loose / relative, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
      refs.push_back({"", relative, "1"});
    }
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

void BM_OrganizeRun(benchmark::State& state) {
  const bool apart = state.range(0) != 0;
  double seconds = 0, baseline_seconds = 0, flush_seconds = 0;
  uint64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Scratch scratch;
    const fs::path loose = scratch.dir / "Loose";
    generate(loose);
    auto plan = tavrin::organize_projects::plan_organize_into(loose, std::nullopt, std::nullopt);
    if (!plan) state.SkipWithError(plan.error().c_str());
    moves_between_volumes = apart;
    journal_lines = 0;
    flushing = {};
    std::atomic<bool> cancel{false};
    state.ResumeTiming();
    auto start = Clock::now();
    auto report = tavrin::organize_execute::execute({.plan = *plan, .journal_dir = scratch.dir / "journal", .cancel = cancel});
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    if (!report || report->organized.size() != PROJECTS) state.SkipWithError("the run didn't organize every project");
    lines = journal_lines;
    flush_seconds = std::chrono::duration<double>(flushing).count();

    // The baseline on a fresh copy of the same files.
    Scratch second;
    const fs::path again = second.dir / "Loose";
    generate(again);
    start = Clock::now();
    if (apart) {
      run_command({"cp", "-r", again.string(), (second.dir / "Copied").string()});
    } else {
      for (int p = 0; p < PROJECTS; ++p) {
        fs::path target = second.dir / ("Song " + std::to_string(p) + " Project");
        fs::create_directories(target / "Samples");
        fs::rename(again / ("Song " + std::to_string(p) + ".als"), target / ("Song " + std::to_string(p) + ".als"));
        for (int s = 0; s < SAMPLES; ++s)
          fs::rename(again / "Samples" / std::to_string(p) / (std::to_string(s) + ".wav"),
                     target / "Samples" / (std::to_string(s) + ".wav"));
      }
    }
    baseline_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.ResumeTiming();
  }
  state.counters["seconds"] = seconds;
  state.counters[apart ? "cp_r_seconds" : "mv_seconds"] = baseline_seconds;
  state.counters["ratio"] = baseline_seconds > 0 ? seconds / baseline_seconds : 0;
  state.counters["journal_lines"] = double(lines);
  state.counters["lines_per_second"] = seconds > 0 ? double(lines) / seconds : 0;
  state.counters["fsync_share"] = seconds > 0 ? flush_seconds / seconds : 0;
}

}  // namespace

BENCHMARK(BM_OrganizeRun)->Arg(0)->Arg(1)->ArgName("between_volumes")->Iterations(1)->Unit(benchmark::kSecond);
