// The edit count of an open take of 360,000 events, recounted after it grew by 750 events (15 s
// at 50 events/s): `load_take_page` through the command table from the last counted event until
// no page follows, as the page's counter does every 15 s. The time is the command's (the reply
// parsed as well: "with_reply_parsed_ms"). While it runs, a probe takes the
// storage lock every millisecond as the capture writer does for each batch; its longest wait
// ("writer_longest_wait_ms") is the longest the recount kept capture from writing. Beside it in
// the same run: the same new rows read bare (the floor), and the full rebuild of the grown
// take's projection that each recount cost before (held under the lock). Goal: a recount under
// 100 ms, the writer never waiting long on it. Then the take's whole builds as the page drives
// them, a bounded step per hold of the lock: its first build (nothing stored yet) and the rebuild
// after a new set snapshot, each timed whole with the writer's longest wait beside it. And one
// full page of 5,000 events: its reply's size and parse, and the most the core held on the heap
// while making it, beside 5,000 rows read bare.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/library_access.hpp"
#include "open_take.hpp"
#include "projection/materialize.hpp"
#include "projection/stepped_build.hpp"
#include "store/wal_checkpointer.hpp"

// What this program's C++ code holds on the heap, and the most since the last reset: every
// allocation goes through these (SQLite's own are not counted).
namespace heap {
std::atomic<std::size_t> held{0}, most{0};
void reset_most() { most = held.load(); }
}  // namespace heap

void* operator new(std::size_t bytes) {
  void* block = std::malloc(bytes ? bytes : 1);
  if (!block) throw std::bad_alloc();
  const std::size_t now = heap::held += malloc_usable_size(block);
  for (std::size_t seen = heap::most; now > seen && !heap::most.compare_exchange_weak(seen, now);) {
  }
  return block;
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void operator delete(void* block) noexcept {
  if (!block) return;
  heap::held -= malloc_usable_size(block);
  std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using namespace bench_take;
using nlohmann::json;

constexpr int64_t TAKE_EVENTS = 360'000;
constexpr int GROWTH = 750;
// Event types whose payloads the page reads (a few of its list): the take's knob turns and clip
// launches are not among them, as in the page's own list.
const json PAYLOAD_TYPES = {"bridge_started", "focus_changed", "project_saved", "track_created"};

struct Library : OpenTake {
  std::optional<json> cursor;
  // The capture writer's checkpointer, which copies the log back beside capture in the program.
  std::optional<tavrin::sqlite::WalCheckpointer> checkpointer;

  Library() : OpenTake("tavrin-recount-bench", TAKE_EVENTS) {
    checkpointer.emplace(*app.storage->value.db_path);
    // The first count reads the whole take once; the recounts measured below fold in what follows.
    double first_count_ms = 0;
    recount(first_count_ms);
  }

  // Capture adds what 15 s at 50 events/s brings.
  void grow() { OpenTake::grow(GROWTH); }

  // One page's reply text through the command table, as the page asks for it; the time spent in the
  // command is added to `command_ms` (parsing the reply is the page's work, not the core's).
  std::string page_text(const std::optional<json>& after, double& command_ms) {
    json args = {{"sessionId", TAKE}, {"payloadTypes", PAYLOAD_TYPES}};
    if (after) args.update({{"afterTimestampMs", (*after)["timestamp_ms"]}, {"afterEventId", (*after)["id"]}});
    return command("load_take_page", args, command_ms);
  }

  json page(double& command_ms) { return json::parse(page_text(cursor, command_ms)); }

  // Pages from the last counted event on until none follows; the events read.
  int64_t recount(double& command_ms) {
    int64_t read = 0;
    for (bool more = true; more;) {
      json reply = page(command_ms);
      read += static_cast<int64_t>(reply["session"]["events"].size());
      if (!reply["last"].is_null()) cursor = reply["last"];
      more = reply["more"];
    }
    return read;
  }
};

Library& library() {
  static Library instance;
  return instance;
}

// Takes the storage lock every millisecond, as the capture writer does for each batch, and
// keeps the longest it had to wait.
class WriterProbe {
 public:
  explicit WriterProbe(tavrin::Guarded<tavrin::StorageState>& storage)
      : thread_([this, &storage] {
          while (!stop_) {
            auto start = Clock::now();
            { std::lock_guard lock(storage.mutex); }
            longest_ = std::max(longest_.load(), ms_since(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  double finish() {
    stop_ = true;
    thread_.join();
    return longest_;
  }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<double> longest_ = 0;
  std::thread thread_;
};

void BM_RecountGrownOpenTake(benchmark::State& bench) {
  auto& lib = library();
  double longest_wait = 0, with_parse_ms = 0;
  int64_t read = 0;
  for (auto _ : bench) {
    lib.grow();
    WriterProbe probe(*lib.app.storage);
    double command_ms = 0;
    auto start = Clock::now();
    read = lib.recount(command_ms);
    with_parse_ms += ms_since(start);
    longest_wait = std::max(longest_wait, probe.finish());
    bench.SetIterationTime(command_ms / 1000);
  }
  bench.counters["with_reply_parsed_ms"] = with_parse_ms / static_cast<double>(bench.iterations());
  bench.counters["events_read"] = static_cast<double>(read);
  bench.counters["take_events"] = static_cast<double>(lib.stored);
  bench.counters["writer_longest_wait_ms"] = longest_wait;
  bench.SetLabel(load_average());
}

// One full page (5,000 events from the middle of the take) through the command: its size, and the
// page's parse of it beside the command's time.
void BM_FullPage(benchmark::State& bench) {
  auto& lib = library();
  const json middle = {{"timestamp_ms", 1700000000000 + TAKE_EVENTS / 2 * 100}, {"id", TAKE_EVENTS / 2 + 1}};
  double parse_ms = 0;
  std::size_t bytes = 0, events = 0, most_held = 0;
  for (auto _ : bench) {
    double command_ms = 0;
    const std::size_t before = heap::held;
    heap::reset_most();
    std::string text = lib.page_text(middle, command_ms);
    most_held = std::max(most_held, heap::most - before);
    auto start = Clock::now();
    json reply = json::parse(text);
    parse_ms += ms_since(start);
    bytes = text.size();
    events = reply["session"]["events"].size();
    bench.SetIterationTime(command_ms / 1000);
  }
  bench.counters["reply_bytes"] = static_cast<double>(bytes);
  bench.counters["events"] = static_cast<double>(events);
  bench.counters["reply_parsed_ms"] = parse_ms / static_cast<double>(bench.iterations());
  bench.counters["command_heap_peak_mib"] = static_cast<double>(most_held) / (1 << 20);
  bench.SetLabel(load_average());
}

// Baseline: the newest rows (as many as a recount or a full page reads) read bare, every column, on
// a fresh read connection.
void BM_BaselineBareReadOfNewRows(benchmark::State& bench) {
  auto& lib = library();
  for (auto _ : bench) {
    tavrin::read_library(*lib.app.storage, [&](const tavrin::StorageState& state) {
      auto db = state.open_connection();
      auto rows = db->prepare("SELECT * FROM events WHERE session_id = ?1 ORDER BY timestamp_ms DESC, id DESC LIMIT ?2");
      rows->bind(1, TAKE).bind(2, bench.range(0));
      std::size_t bytes = 0;
      while (*rows->step())
        for (int c = 0; c < rows->column_count(); ++c) bytes += rows->is_null(c) ? 0 : rows->text(c).size();
      benchmark::DoNotOptimize(bytes);
    });
  }
  bench.SetLabel(load_average());
}

// Before: each recount rebuilt the grown take's projection whole, under the storage lock.
void BM_BaselineFullRebuildUnderLock(benchmark::State& bench) {
  auto& lib = library();
  for (auto _ : bench) {
    bench.PauseTiming();
    lib.write_derived([](tavrin::sqlite::Connection& db) { (void)db.exec("DELETE FROM schema_projection_state"); });
    bench.ResumeTiming();
    auto done = tavrin::write_library(*lib.app.storage, [&](const tavrin::StorageState& state) {
      return tavrin::storage::materialize_session_schema(state, TAKE);
    });
    if (!done) bench.SkipWithError(done.error().c_str());
  }
  bench.SetLabel(load_average());
}

// A whole build brought about as a reader does it (`bring_projection_up_to_date`), after `stale`
// readies it under the lock; the probe's longest wait is the longest single hold of a step.
template <class Stale>
void whole_build_in_steps(benchmark::State& bench, Stale stale, bool on_derived_file = false) {
  auto& lib = library();
  double longest_wait = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    if (on_derived_file)
      lib.write_derived(stale);
    else
      lib.write(stale);
    bench.ResumeTiming();
    WriterProbe probe(*lib.app.storage);
    auto done = tavrin::storage::bring_projection_up_to_date(*lib.app.storage, TAKE, {});
    longest_wait = std::max(longest_wait, probe.finish());
    if (!done) bench.SkipWithError(done.error().c_str());
  }
  bench.counters["writer_longest_wait_ms"] = longest_wait;
  bench.counters["take_events"] = static_cast<double>(lib.stored);
  bench.SetLabel(load_average());
}

// The take's first build: nothing of its projection stored.
void BM_FirstBuildInSteps(benchmark::State& bench) {
  whole_build_in_steps(bench, [](tavrin::sqlite::Connection& db) {
    for (const char* table : {"schema_projection_state", "parameter_changes", "parameters", "devices", "tracks"})
      (void)db.exec(fmt::format("DELETE FROM {}", table));
  }, true);
}

// The rebuild after a new set snapshot: the stored projection is cleared and written again.
void BM_RebuildAfterSnapshotInSteps(benchmark::State& bench) {
  auto& lib = library();
  whole_build_in_steps(bench, [&](tavrin::sqlite::Connection& db) {
    auto snapshot = db.prepare(
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
        "created_at_ms) VALUES (?1, 'tavrin.v2', 'control_surface', 'live_set_snapshot', ?2, 'T', 'D', ?3, ?2)");
    const int64_t at = 1700000000000 + (lib.stored + 1) * 100;
    snapshot->bind(1, TAKE).bind(2, at).bind(3, snapshot_payload());
    (void)snapshot->run();
    ++lib.stored;
  });
}

BENCHMARK(BM_RecountGrownOpenTake)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_BaselineBareReadOfNewRows)->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(GROWTH);
BENCHMARK(BM_FullPage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_BaselineBareReadOfNewRows)->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(5'000);
BENCHMARK(BM_BaselineFullRebuildUnderLock)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FirstBuildInSteps)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RebuildAfterSnapshotInSteps)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
