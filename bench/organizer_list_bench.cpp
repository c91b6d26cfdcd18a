// Listing releases: 10, 100 and 1,000 mixes, each with a two-channel 65,536-point waveform
// (about 524 KB of text) and 480 peaks. Measured: the storage lock's hold (the rows), the
// command in process, `tavrin-cli invoke list_organizer_projects` and door 2 (`tavrin_studio
// --serve`), each beside reading the same rows and files: in process, and with `sqlite3` + `cat`.
// Counters: reply bytes and peak resident memory (kB) of the process that built the reply.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "program_runs.hpp"
#include "releases/organizer_assets.hpp"
#include "releases/release_commands.hpp"
#include "releases/release_store.hpp"
#include "store/storage_state.hpp"

namespace fs = std::filesystem;
using namespace tavrin;
using namespace tavrin::bench;

namespace {

// Times listing an organizer database beside plain reads of the same tables and files. Each
// benchmark takes its mix count from state.range(0) and asks library_with for a folder of that
// size, which is filled on the first request and shared by later benchmarks, so filling stays
// outside the timed loops. Cases that run or query another program point it at the same folder
// through child_env and pass their own measured seconds to report.
constexpr int WAVEFORM_POINTS = 65'536;
constexpr int PEAK_COUNT = 480;
// Two mixes on each of five tracks make ten mixes per release, so 1,000 mixes become 100 releases.
constexpr int MIXES_PER_TRACK = 2;
constexpr int TRACKS_PER_RELEASE = 5;

std::string base64(const std::string& bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast through uint8_t matters where char is signed: a byte of 0x80 or more would
    // otherwise widen to a negative number and set bits above its own eight.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    // A last group of one byte ends in "==" and one of two bytes in a single "=", so the length
    // stays a multiple of four.
    out += i + 1 < bytes.size() ? ALPHABET[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? ALPHABET[n & 63] : '=';
  }
  return out;
}

// One app data folder per size, filled through the save; removed when the program ends.
struct Library {
  fs::path home;
  fs::path app_dir;
  fs::path db_path;
  StorageState storage;
};

// Owned through pointers, so a Library keeps its address when the vector grows; the map in
// library_with and the references it hands out rely on that.
std::vector<std::unique_ptr<Library>> libraries;

void remove_libraries() {
  for (auto& library : libraries) fs::remove_all(library->home);
}

Library& library_with(int mixes) {
  static std::map<int, Library*> made;
  if (auto found = made.find(mixes); found != made.end()) return *found->second;
  auto library = std::make_unique<Library>();
  library->home = fs::temp_directory_path() /
                  ("tavrin-organizer-bench-" + std::to_string(::getpid()) + "-" + std::to_string(mixes));
  // Must lie under home / "data", the folder child_env gives child processes as XDG_DATA_HOME.
  library->app_dir = library->home / "data" / "com.vantor.tavrin-studio";
  fs::create_directories(library->app_dir);
  library->db_path = library->app_dir / DATABASE_FILE_NAME;
  if (auto ready = storage::initialize_database(library->db_path); !ready) throw std::runtime_error(ready.error());
  library->storage.configure(library->db_path);

  std::mt19937 random(mixes);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<double> level(0.0, 1.0);
  // made_mixes runs on across the three nested loops, so a count that is not a multiple of ten
  // ends part-way: 13 mixes give one full release, then one with a two-mix track and a one-mix
  // track.
  for (int r = 0, made_mixes = 0; made_mixes < mixes; ++r) {
    releases::OrganizerProject project;
    project.id = "release-" + std::to_string(r);
    project.name = "Release " + std::to_string(r);
    project.created_at_ms = 1'700'000'000'000 + r;
    project.updated_at_ms = project.created_at_ms + 1;
    for (int t = 0; t < TRACKS_PER_RELEASE && made_mixes < mixes; ++t) {
      releases::OrganizerTrack track;
      track.id = project.id + "-track-" + std::to_string(t);
      track.title = "Track " + std::to_string(t);
      for (int m = 0; m < MIXES_PER_TRACK && made_mixes < mixes; ++m, ++made_mixes) {
        releases::OrganizerBounce bounce;
        bounce.id = track.id + "-mix-" + std::to_string(m);
        bounce.file_name = "mix " + std::to_string(m) + ".wav";
        bounce.source_path = "/music/" + bounce.file_name;
        bounce.duration_sec = 215.5;
        bounce.sample_rate = 48'000;
        bounce.channel_count = 2;
        bounce.peaks.emplace();
        for (int p = 0; p < PEAK_COUNT; ++p) bounce.peaks->push_back(level(random));
        std::vector<std::string> channels;
        for (int c = 0; c < 2; ++c) {
          std::string points(WAVEFORM_POINTS * 3, '\0');
          for (auto& b : points) b = char(byte(random));
          channels.push_back(base64(points));
        }
        bounce.waveform_channels = std::move(channels);
        bounce.waveform_points = WAVEFORM_POINTS;
        bounce.integrated_lufs = -14.2;
        bounce.peak_db = -0.4;
        bounce.added_at_ms = project.created_at_ms;
        bounce.timed_comments = {{bounce.id + "-c1", 12.5, "kick too loud", project.created_at_ms},
                                 {bounce.id + "-c2", 80.0, "nice break", project.created_at_ms}};
        track.bounces.push_back(std::move(bounce));
      }
      // front() needs at least one mix; the track loop checks made_mixes before it starts a track,
      // so the mix loop runs at least once.
      track.final_bounce_id = track.bounces.front().id;
      project.tracks.push_back(std::move(track));
    }
    // Saving release by release keeps at most ten mixes, about 5 MB of waveform text, in this
    // loop's memory instead of the whole library.
    if (auto saved = releases::save_staged_import(library->storage, project); !saved)
      throw std::runtime_error(saved.error());
  }
  // Registered with the first library only, as one handler walks the whole vector. The vector is
  // already constructed by then, so the handler runs before it is destroyed.
  if (libraries.empty()) std::atexit(remove_libraries);
  // The move below leaves library null, which is why the pointer is stored first and the return
  // goes through the map.
  made[mixes] = library.get();
  libraries.push_back(std::move(library));
  return *made[mixes];
}

// The command as the program runs it: the dispatcher, the storage lock, the reply text.
struct NoEvents : commands::EventSink {
  void emit(std::string_view, std::string) override {}
};

std::string list_through_dispatcher(Library& library) {
  AppState app;
  app.storage->value = library.storage;
  NoEvents events;
  // This runner calls a task at once on the current thread, so whatever is handed to it has
  // finished when the hand-off returns, and reply can be read without waiting.
  commands::Dispatcher dispatcher({app, events}, [](std::function<void()> task) { task(); });
  releases::register_release_commands(dispatcher);
  std::string reply;
  dispatcher.dispatch("list_organizer_projects", "{}", [&](commands::CommandResult result) {
    if (!result) throw std::runtime_error(result.error().message);
    reply = std::move(result->body);
  });
  return reply;
}

// The baseline in process: every row of the four tables as text and every cache file's bytes.
std::size_t read_rows_and_files(Library& library) {
  auto connection = library.storage.open_connection();
  std::size_t bytes = 0;
  for (const char* table : {"organizer_projects", "organizer_tracks", "organizer_bounces", "organizer_comments"}) {
    auto statement = connection->prepare(std::string("SELECT * FROM ") + table);
    while (*statement->step())
      for (int i = 0; i < statement->column_count(); ++i) bytes += statement->text(i).size();
  }
  for (const char* folder : {releases::COVERS_DIR, releases::WAVEFORMS_DIR}) {
    const auto dir = library.app_dir / "organizer" / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += content.size();
    }
  }
  return bytes;
}

void BM_LockHeld(benchmark::State& state) {
  auto& library = library_with(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(releases::list_organizer_projects(library.storage));
}

void BM_CommandInProcess(benchmark::State& state) {
  auto& library = library_with(int(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = list_through_dispatcher(library).size();
  state.counters["reply_bytes"] = double(bytes);
}

void BM_BaselineInProcess(benchmark::State& state) {
  auto& library = library_with(int(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = read_rows_and_files(library);
  state.counters["read_bytes"] = double(bytes);
}

void BM_Cli(benchmark::State& state) {
  auto& library = library_with(int(state.range(0)));
  for (auto _ : state) {
    auto run = run_counted({(build_dir() / "tavrin-cli").string(), "invoke", "list_organizer_projects", "{}"},
                           child_env(library.home));
    report(state, run.seconds, run.peak_kb, run.out_bytes);
  }
}

void BM_BaselineSqlite3AndCat(benchmark::State& state) {
  auto& library = library_with(int(state.range(0)));
  for (auto _ : state) {
    auto rows = run_counted({"/usr/bin/sqlite3", library.db_path.string(),
                             "SELECT * FROM organizer_projects; SELECT * FROM organizer_tracks; "
                             "SELECT * FROM organizer_bounces; SELECT * FROM organizer_comments;"},
                            child_env(library.home));
    // run_counted uses execve, which does not search PATH, hence the full program paths.
    // Collecting the file names falls between the two runs and stays out of the reported time.
    std::vector<std::string> cat{"/usr/bin/cat"};
    for (const char* folder : {releases::COVERS_DIR, releases::WAVEFORMS_DIR}) {
      const auto dir = library.app_dir / "organizer" / folder;
      if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir)) cat.push_back(entry.path().string());
    }
    auto files = run_counted(cat, child_env(library.home));
    // The two programs run one after the other: times and bytes add up, while the peak is the
    // larger of the two, since they never hold memory together.
    report(state, rows.seconds + files.seconds, std::max(rows.peak_kb, files.peak_kb),
           rows.out_bytes + files.out_bytes);
  }
}

void BM_Door2(benchmark::State& state) {
  auto& library = library_with(int(state.range(0)));
  // Started once, before the loop; the constructor returns after the program has printed its
  // address, so unlike in BM_Cli start-up is not timed. The peak is the program's high-water mark
  // since its start, so it cannot fall between iterations.
  ServedProgram program(library.home);
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto bytes = program.post("list_organizer_projects");
    report(state, std::chrono::duration<double>(Clock::now() - start).count(), program.peak_kb(), bytes);
  }
}

#define SIZES Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_LockHeld)->SIZES->Iterations(5);
BENCHMARK(BM_CommandInProcess)->SIZES->Iterations(3);
BENCHMARK(BM_BaselineInProcess)->SIZES->Iterations(3);
// Manual time makes the framework use the seconds given to report rather than its own clock around
// the loop.
BENCHMARK(BM_Cli)->SIZES->Iterations(3)->UseManualTime();
BENCHMARK(BM_BaselineSqlite3AndCat)->SIZES->Iterations(3)->UseManualTime();
BENCHMARK(BM_Door2)->SIZES->Iterations(3)->UseManualTime();

}  // namespace
