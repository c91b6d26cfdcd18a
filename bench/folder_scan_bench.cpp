// Project folders over a generated tree of 200,000 files (400 folders of 500, two levels deep,
// with sets, audio and a link), made once per run in the temporary folder and removed after.
//
//   FolderScan200kFiles: the folder-facts walk beside a bare readdir/fstatat walk of the same
//     tree that only counts files and sums sizes. Goal: `ratio` at most 1.2.
//   CaptureDuringRescan: `tavrin-cli capture` rescans a project on that tree over and over
//     (`connect_project_folder` with the project) while live-sim sends 1,000 lines per second
//     for 10 s, beside the same 10 s with no folder work (`baseline_p99_delay_ms`). Goals:
//     `dropped` 0 and `p99_delay_ms` (row written - sent) under 100.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "library/project_folders.hpp"
#include "running_capture.hpp"
#include "store/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int FOLDERS = 400;
constexpr int FILES_PER_FOLDER = 500;

const fs::path& tree() {
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / fmt::format("tavrin-folder-scan-{}", getpid());
    fs::remove_all(dir);
    for (int f = 0; f < FOLDERS; ++f) {
      fs::path folder = dir / fmt::format("Song {} Project", f / 20) / fmt::format("Samples {}", f);
      fs::create_directories(folder);
      for (int i = 0; i < FILES_PER_FOLDER; ++i) {
        const char* extension = i % 3 == 0 ? "wav" : i % 3 == 1 ? "als" : "asd";
        std::ofstream(folder / fmt::format("file {}.{}", i, extension)) << "0123456789";
      }
    }
    fs::create_directory_symlink(dir / "Song 0 Project", dir / "Linked");
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / fmt::format("tavrin-folder-scan-{}", getpid())); });
    return dir;
  }();
  return root;
}

struct BareCount {
  uint64_t files = 0, bytes = 0;
};

void bare_walk(const std::string& folder, BareCount& count) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  std::vector<std::string> children;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) children.push_back(folder + "/" + entry->d_name);
    else if (S_ISREG(st.st_mode)) ++count.files, count.bytes += uint64_t(st.st_size);
  }
  ::closedir(dir);
  for (const auto& child : children) bare_walk(child, count);
}

double seconds_of(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FolderScan200kFiles(benchmark::State& state) {
  const std::string root = tree().string();
  double scan_total = 0, bare_total = 0;
  for (auto _ : state) {
    uint64_t files = 0;
    scan_total += seconds_of([&] {
      auto facts = tavrin::library::scan_project_folder_metadata(root);
      if (!facts) state.SkipWithError(facts.error().c_str());
      else files = facts->file_count;
    });
    BareCount bare;
    bare_total += seconds_of([&] { bare_walk(root, bare); });
    if (files != bare.files) state.SkipWithError("the two walks disagree on the file count");
    benchmark::DoNotOptimize(bare);
  }
  state.counters["scan_ms"] = scan_total * 1000 / double(state.iterations());
  state.counters["bare_ms"] = bare_total * 1000 / double(state.iterations());
  state.counters["ratio"] = scan_total / bare_total;
}
BENCHMARK(FolderScan200kFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

// Knob turns on one take, with a heartbeat naming the open set first.
fs::path knob_lines(const fs::path& dir) {
  fs::path path = dir / "knobs.jsonl";
  std::ofstream out(path);
  out << R"({"protocol":"tavrin.v2","source":"control_surface","event_type":"heartbeat","timestamp_ms":1,)"
         R"("project_path":"/bench/Load Project/Load.als","payload":{"bridge_version":"2.4.0"}})" << '\n';
  for (int i = 1; i < 100; ++i)
    out << fmt::format(R"({{"protocol":"tavrin.v2","source":"control_surface","event_type":"parameter_changed",)"
                       R"("timestamp_ms":{},"track_name":"Lead","device_name":"Operator","parameter_name":"Cutoff",)"
                       R"("parameter_value":{},"previous_parameter_value":{}}})",
                       1 + i * 10, i / 100.0, (i - 1) / 100.0)
        << '\n';
  return path;
}

// Sends 10 s of knob turns at 1,000 lines per second; the number of lines sent.
uint64_t send_knobs(const fs::path& scenario, uint16_t port) {
  auto command = fmt::format("'{}' '{}' --port {} --rate 1000 --seconds 10 --stamp-send-time",
                             (tavrin::bench::build_dir() / "live-sim").string(), scenario.string(), port);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::abort();
  char text[512] = {};
  uint64_t sent = 0;
  while (std::fgets(text, sizeof text, pipe)) {
    unsigned long long lines = 0;
    double took = 0;
    if (std::sscanf(text, "live-sim: sent %llu lines in %lf s", &lines, &took) == 2) sent = lines;
  }
  ::pclose(pipe);
  return sent;
}

// Delays (row written - sent) of the events stored after `after_id`, sorted; the last id seen.
std::pair<std::vector<int64_t>, int64_t> delays_since(const fs::path& library, int64_t after_id) {
  auto db = tavrin::sqlite::Connection::open(library.string());
  auto statement = db->prepare("SELECT id, created_at_ms - timestamp_ms FROM events WHERE id > ?1 ORDER BY id");
  statement->bind(1, after_id);
  std::vector<int64_t> delays;
  int64_t last = after_id;
  while (*statement->step()) {
    last = statement->int64(0);
    delays.push_back(statement->int64(1));
  }
  std::sort(delays.begin(), delays.end());
  return {delays, last};
}

double percentile(const std::vector<int64_t>& sorted, int p) {
  return sorted.empty() ? -1 : double(sorted[sorted.size() * size_t(p) / 100]);
}

void CaptureDuringRescan(benchmark::State& state) {
  const std::string root = tree().string();
  fs::path home = fs::temp_directory_path() / fmt::format("tavrin-rescan-capture-{}", getpid());
  fs::remove_all(home);
  fs::create_directories(home);
  auto scenario = knob_lines(home);
  {
    tavrin::bench::RunningCapture core(home);
    std::string id = core.command("create_project", R"({"displayName":"Load"})");
    const auto stored = [](uint64_t sent) { return sent - (sent + 99) / 100; };  // heartbeats are not stored
    for (auto _ : state) {
      // Baseline: the same sending with no folder work.
      const uint64_t baseline_sent = send_knobs(scenario, core.port());
      core.wait_until_settled(stored(baseline_sent));
      auto [baseline, last_id] = delays_since(core.library(), 0);
      const double dropped_before = core.metrics()["dropped_packets"].get<double>();

      std::atomic<bool> sending = true;
      uint64_t rescans = 0;
      std::thread rescanning([&] {
        const auto args = nlohmann::json({{"path", root}, {"projectId", nlohmann::json::parse(id)}}).dump();
        while (sending) {
          auto reply = core.command("connect_project_folder", args);
          if (reply.starts_with("ERROR")) state.SkipWithError(reply.c_str());
          ++rescans;
        }
      });
      const uint64_t sent = send_knobs(scenario, core.port());
      sending = false;
      rescanning.join();
      core.wait_until_settled(stored(baseline_sent) + stored(sent));
      auto [during, unused] = delays_since(core.library(), last_id);
      state.counters["events"] = double(during.size());
      state.counters["rescans"] = double(rescans);
      state.counters["dropped"] = core.metrics()["dropped_packets"].get<double>() - dropped_before;
      state.counters["median_delay_ms"] = percentile(during, 50);
      state.counters["p99_delay_ms"] = percentile(during, 99);
      state.counters["baseline_p99_delay_ms"] = percentile(baseline, 99);
    }
  }
  fs::remove_all(home);
}
BENCHMARK(CaptureDuringRescan)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
