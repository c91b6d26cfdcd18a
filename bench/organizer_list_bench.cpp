// Listing releases: 10, 100 and 1,000 mixes, each with a two-channel 65,536-point waveform
// (about 524 KB of text) and 480 peaks. Measured: the storage lock's hold (the rows), the
// command in process, `tavrin-cli invoke list_organizer_projects` and door 2 (`tavrin_studio
// --serve`), each beside reading the same rows and files: in process, and with `sqlite3` + `cat`.
// Counters: reply bytes and peak resident memory (kB) of the process that built the reply.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "capture/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "releases/organizer_assets.hpp"
#include "releases/release_commands.hpp"
#include "releases/release_store.hpp"
#include "store/storage_state.hpp"

namespace fs = std::filesystem;
using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int WAVEFORM_POINTS = 65'536;
constexpr int PEAK_COUNT = 480;
constexpr int MIXES_PER_TRACK = 2;
constexpr int TRACKS_PER_RELEASE = 5;

std::string base64(const std::string& bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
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

std::vector<std::unique_ptr<Library>> libraries;

void remove_libraries() {
  for (auto& library : libraries) fs::remove_all(library->home);
}

Library& library_with(int mixes) {
  static std::map<int, Library*> made;
  if (auto found = made.find(mixes); found != made.end()) return *found->second;
  auto library = std::make_unique<Library>();
  library->home = fs::temp_directory_path() / ("tavrin-organizer-bench-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(mixes));
  library->app_dir = library->home / "data" / "com.vantor.tavrin-studio";
  fs::create_directories(library->app_dir);
  library->db_path = library->app_dir / DATABASE_FILE_NAME;
  if (auto ready = storage::initialize_database(library->db_path); !ready) throw std::runtime_error(ready.error());
  library->storage.configure(library->db_path);

  std::mt19937 random(mixes);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<double> level(0.0, 1.0);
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
        for (int p = 0; p < PEAK_COUNT; ++p) bounce.peaks.push_back(level(random));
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
      track.final_bounce_id = track.bounces.front().id;
      project.tracks.push_back(std::move(track));
    }
    if (auto saved = releases::save_staged_import(library->storage, project); !saved)
      throw std::runtime_error(saved.error());
  }
  if (libraries.empty()) std::atexit(remove_libraries);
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

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

std::vector<std::string> child_env(const Library& library) {
  return {"XDG_DATA_HOME=" + (library.home / "data").string(), "HOME=" + library.home.string(),
          "XDG_CONFIG_HOME=" + (library.home / "config").string(),
          "XDG_STATE_HOME=" + (library.home / "state").string(),
          "XDG_RUNTIME_DIR=" + (library.home / "run").string(), "PATH=/usr/bin:/bin"};
}

struct Run {
  double seconds;
  long peak_kb;
  std::size_t out_bytes;
};

// Runs a program with its standard output counted and thrown away; peak memory from wait4.
Run run_counted(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 2);
    ::close(pipe_fds[0]);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::size_t counted = 0;
  std::vector<char> buffer(1 << 20);
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0) counted += std::size_t(got);
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + argv[0]);
  return {seconds, usage.ru_maxrss, counted};
}

void report(benchmark::State& state, double seconds, long peak_kb, std::size_t bytes) {
  state.SetIterationTime(seconds);
  state.counters["reply_bytes"] = double(bytes);
  state.counters["peak_kB"] = double(peak_kb);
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
                           child_env(library));
    report(state, run.seconds, run.peak_kb, run.out_bytes);
  }
}

void BM_BaselineSqlite3AndCat(benchmark::State& state) {
  auto& library = library_with(int(state.range(0)));
  for (auto _ : state) {
    auto rows = run_counted({"/usr/bin/sqlite3", library.db_path.string(),
                             "SELECT * FROM organizer_projects; SELECT * FROM organizer_tracks; "
                             "SELECT * FROM organizer_bounces; SELECT * FROM organizer_comments;"},
                            child_env(library));
    std::vector<std::string> cat{"/usr/bin/cat"};
    for (const char* folder : {releases::COVERS_DIR, releases::WAVEFORMS_DIR}) {
      const auto dir = library.app_dir / "organizer" / folder;
      if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir)) cat.push_back(entry.path().string());
    }
    auto files = run_counted(cat, child_env(library));
    report(state, rows.seconds + files.seconds, std::max(rows.peak_kb, files.peak_kb), rows.out_bytes + files.out_bytes);
  }
}

// Door 2: the program with `--serve=0`; one POST per iteration on a fresh connection.
struct ServedProgram {
  pid_t pid = -1;
  int port = 0;
  std::string token;

  explicit ServedProgram(const Library& library) {
    for (const char* dir : {"config", "state", "run"}) fs::create_directories(library.home / dir);
    fs::permissions(library.home / "run", fs::perms::owner_all);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 1);
      int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 2);
      ::close(pipe_fds[0]);
      auto program = (build_dir() / "tavrin_studio").string();
      auto env = child_env(library);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      char serve[] = "--serve=0";
      char* args[] = {program.data(), serve, nullptr};
      ::execve(args[0], args, envp.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // "Tavrin Studio serving at http://127.0.0.1:<port>/#token=<token>"
    std::string seen;
    char c;
    const std::string marker = "serving at http://127.0.0.1:";
    while (::read(pipe_fds[0], &c, 1) == 1) {
      seen += c;
      if (c != '\n') continue;
      if (auto at = seen.find(marker); at != std::string::npos) {
        port = std::stoi(seen.substr(at + marker.size()));
        token = seen.substr(seen.find("#token=") + 7, 64);
        break;
      }
      seen.clear();
    }
    // Keep draining its output so the program never blocks on a full pipe.
    std::thread([fd = pipe_fds[0]] {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    }).detach();
    if (!port) throw std::runtime_error("the program did not start serving");
  }
  ~ServedProgram() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::size_t post(const std::string& command) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    const std::string request = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nX-Tavrin-Token: " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    (void)::write(fd, request.data(), request.size());
    std::size_t total = 0;
    std::vector<char> buffer(1 << 20);
    std::string head;
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
      if (head.size() < 64) head.append(buffer.data(), std::size_t(std::min<ssize_t>(got, 64)));
      total += std::size_t(got);
    }
    ::close(fd);
    if (!head.starts_with("HTTP/1.1 200")) throw std::runtime_error("door 2 answered: " + head);
    return total;
  }

  long peak_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
  }
};

void BM_Door2(benchmark::State& state) {
  auto& library = library_with(int(state.range(0)));
  ServedProgram program(library);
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
BENCHMARK(BM_Cli)->SIZES->Iterations(3)->UseManualTime();
BENCHMARK(BM_BaselineSqlite3AndCat)->SIZES->Iterations(3)->UseManualTime();
BENCHMARK(BM_Door2)->SIZES->Iterations(3)->UseManualTime();

}  // namespace
