// "Most Used" over 200 projects, each with its own re-compressed copy of a real set, beside a
// bare baseline that inflates and parses the same files with libdeflate and expat on the same number
// of threads. Goals: cold within 1.3x of the baseline, warm (every set cached) under 200 ms.
// Peak memory is the resident size above the level before each call, sampled every millisecond.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "capture/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/processors.hpp"
#include "sets/als_presets.hpp"
#include "sets/project_signature.hpp"
#include "store/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
constexpr size_t PROJECTS = 200;

void write_gzip(const fs::path& path, const std::string& text) {
  gzFile out = gzopen(path.c_str(), "wb6");
  if (!out) throw std::runtime_error("cannot create " + path.string());
  for (size_t at = 0; at < text.size(); at += 1 << 20) {
    unsigned n = unsigned(std::min<size_t>(1 << 20, text.size() - at));
    if (gzwrite(out, text.data() + at, n) != int(n)) throw std::runtime_error("gzwrite");
  }
  gzclose(out);
}

// Every gzip set of the real test data that inflates, as text.
std::vector<std::string> real_set_texts() {
  std::vector<std::string> texts;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(TAVRIN_TESTDATA_REAL))
    if (entry.is_regular_file() && entry.path().extension() == ".als") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths)
    if (auto text = tavrin::als_presets::read_set_xml(path.string())) texts.push_back(std::move(*text).release());
  return texts;
}

// 200 projects in a fresh library, each taking a distinct copy (a comment with its number
// appended, then compressed again) of one real set in turn.
struct Library {
  fs::path root;
  std::vector<std::string> sets;
  tavrin::AppState app;

  Library() {
    char pattern[] = "/tmp/tavrin-signature-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    root = pattern;
    auto texts = real_set_texts();
    if (texts.empty()) throw std::runtime_error("no readable real set");
    auto opened = tavrin::open_library(app, root / "app");
    if (!opened) throw std::runtime_error(opened.error());
    auto db = tavrin::sqlite::Connection::open(opened->string());
    if (!db) throw std::runtime_error(db.error());
    (void)db->exec("BEGIN");
    for (size_t i = 0; i < PROJECTS; ++i) {
      const std::string id = "project-" + std::to_string(i);
      const fs::path folder = root / "music" / id;
      fs::create_directories(folder);
      const fs::path set = folder / "Song.als";
      write_gzip(set, texts[i % texts.size()] + "<!-- copy " + std::to_string(i) + " -->\n");
      sets.push_back(set.string());
      auto project = db->prepare(
          "INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES (?1, ?1, ?2, ?2)");
      project->bind(1, id).bind(2, int64_t(i + 1));
      (void)project->run();
      auto take = db->prepare(
          "INSERT INTO sessions (id, project_id, capture_status, als_path, started_at_ms, ended_at_ms, created_at_ms) "
          "VALUES (?1, ?2, 'complete', ?3, ?4, ?4, ?4)");
      take->bind(1, "session-" + std::to_string(i)).bind(2, id).bind(3, set.string()).bind(4, int64_t(i + 1));
      (void)take->run();
    }
    (void)db->exec("COMMIT");
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // New modification times make every cached entry stale, so the next call reads every set.
  void touch_all(int64_t seconds) {
    for (const auto& set : sets) {
      struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
      ::utimensat(AT_FDCWD, set.c_str(), times, 0);
    }
  }
};

Library& library() {
  static Library lib;
  return lib;
}

struct NoEvents : tavrin::commands::EventSink {
  void emit(std::string_view, std::string) override {}
};

// The whole command, reply text included, as the interface calls it.
size_t get_signature(tavrin::AppState& app) {
  NoEvents events;
  tavrin::commands::Dispatcher dispatcher({app, events}, [](std::function<void()> task) { task(); });
  tavrin::commands::register_all_commands(dispatcher);
  std::promise<tavrin::commands::CommandResult> reply;
  dispatcher.dispatch("get_signature", "{}", [&](tavrin::commands::CommandResult r) { reply.set_value(std::move(r)); });
  auto result = reply.get_future().get();
  if (!result) throw std::runtime_error(result.error().message);
  return result->body.size();
}

// Inflate (libdeflate in one call, as the set reader does) and parse (expat, empty handlers).
void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL no_end(void*, const XML_Char*) {}
bool bare_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string packed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (packed.size() < 18) return false;
  uint32_t size = 0;
  std::memcpy(&size, packed.data() + packed.size() - 4, 4);  // ISIZE, little-endian
  std::string text(size, '\0');
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  size_t written = 0;
  auto result = libdeflate_gzip_decompress(inflater, packed.data(), packed.size(), text.data(), text.size(), &written);
  libdeflate_free_decompressor(inflater);
  if (result != LIBDEFLATE_SUCCESS) return false;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetElementHandler(parser, no_start, no_end);
  bool ok = XML_Parse(parser, text.data(), int(written), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

void bare_baseline(const std::vector<std::string>& sets, size_t workers) {
  std::atomic<size_t> next{0};
  std::vector<std::jthread> group;
  for (size_t w = 0; w < workers; ++w)
    group.emplace_back([&] {
      for (size_t i = next.fetch_add(1); i < sets.size(); i = next.fetch_add(1)) benchmark::DoNotOptimize(bare_read(sets[i]));
    });
}

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// The most resident memory above the starting level while `work` runs.
template <class Work>
size_t peak_above_start(Work work) {
  const size_t start = resident_bytes();
  std::atomic<bool> done{false};
  std::atomic<size_t> peak{start};
  std::jthread sampler([&] {
    while (!done.load()) {
      size_t now = resident_bytes();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  done.store(true);
  return peak.load() - start;
}

const size_t WORKERS = tavrin::signature::worker_count(tavrin::available_processors());

void BM_BareInflateParseBaseline(benchmark::State& state) {
  auto& lib = library();
  size_t peak = 0;
  for (auto _ : state) peak = std::max(peak, peak_above_start([&] { bare_baseline(lib.sets, WORKERS); }));
  state.counters["workers"] = double(WORKERS);
  state.counters["peak_MiB"] = double(peak) / (1 << 20);
}

// Cold: every set changed since the last call, so all 200 are read.
void BM_GetSignatureCold(benchmark::State& state) {
  auto& lib = library();
  int64_t stamp = 1'700'000'000;
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lib.touch_all(++stamp);
    state.ResumeTiming();
    peak = std::max(peak, peak_above_start([&] { benchmark::DoNotOptimize(get_signature(lib.app)); }));
  }
  state.counters["workers"] = double(WORKERS);
  state.counters["peak_MiB"] = double(peak) / (1 << 20);
}

// Cold against the baseline in one loop, so both see the same machine load.
void BM_GetSignatureColdRatio(benchmark::State& state) {
  auto& lib = library();
  int64_t stamp = 1'800'000'000;
  double bare_ns = 0, signature_ns = 0;
  for (auto _ : state) {
    lib.touch_all(++stamp);
    auto t0 = std::chrono::steady_clock::now();
    bare_baseline(lib.sets, WORKERS);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(get_signature(lib.app));
    auto t2 = std::chrono::steady_clock::now();
    bare_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    signature_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["ratio_vs_bare"] = signature_ns / bare_ns;
}

// Warm: nothing changed since the last call; every row comes from the cache.
void BM_GetSignatureWarm(benchmark::State& state) {
  auto& lib = library();
  get_signature(lib.app);
  size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = get_signature(lib.app));
  state.counters["reply_MiB"] = double(bytes) / (1 << 20);
}

BENCHMARK(BM_BareInflateParseBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_GetSignatureCold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_GetSignatureColdRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_GetSignatureWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
