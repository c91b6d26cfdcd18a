// The Report's quiet reload of an open take that grew, through the command table: `load_report_take`
// after the page's cursor (what it does now) beside the take read whole (what each quiet reload
// read before), for takes of 50,000 and 200,000 events grown by 25, 250 and 1,000 events. Each
// figure is the command's time (the reply parsed as well: "with_reply_parsed_ms") and the reply's
// size ("reply_bytes"); the floor beside them in the same run is the same new rows read bare. A
// cursor reply that does not join onto what was held (the page would read whole) fails the run.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "capture/library_access.hpp"
#include "open_take.hpp"

namespace {

using namespace bench_take;
using nlohmann::json;

// Some of the event types the page asks for whole; knob turns and clip launches, all this take holds,
// come cut to their action as they do for the page.
const json PAYLOAD_TYPES = {"project_saved", "tempo_changed", "track_name_changed"};

// The open take, read whole once as the Report opens on it.
struct Library : OpenTake {
  int64_t held = 0;  // events the page holds
  json cursor;

  explicit Library(int64_t events) : OpenTake("tavrin-report-reload-bench", events) {
    std::size_t bytes = 0;
    double ms = 0;
    json whole = read(false, bytes, ms);
    held = static_cast<int64_t>(whole["session"]["events"].size());
    cursor = whole["last"];
  }

  // One `load_report_take`, whole or after the cursor; the command's time is added to `command_ms`.
  json read(bool after_cursor, std::size_t& bytes, double& command_ms) {
    json args = {{"sessionId", TAKE}, {"payloadTypes", PAYLOAD_TYPES}};
    if (after_cursor) args.update({{"afterTimestampMs", cursor["timestamp_ms"]}, {"afterEventId", cursor["id"]}});
    std::string body = command("load_report_take", args, command_ms);
    bytes = body.size();
    return json::parse(body);
  }
};

Library& library(int64_t events) {
  static std::map<int64_t, std::unique_ptr<Library>> made;
  auto& lib = made[events];
  if (!lib) lib = std::make_unique<Library>(events);
  return *lib;
}

template <class Read>
void reload(benchmark::State& bench, Read read_reply) {
  auto& lib = library(bench.range(0));
  const int64_t growth = bench.range(1);
  double with_parse_ms = 0;
  std::size_t bytes = 0;
  for (auto _ : bench) {
    lib.grow(growth);
    double command_ms = 0;
    auto start = Clock::now();
    read_reply(lib, bytes, command_ms);
    with_parse_ms += ms_since(start);
    bench.SetIterationTime(command_ms / 1000);
  }
  bench.counters["with_reply_parsed_ms"] = with_parse_ms / static_cast<double>(bench.iterations());
  bench.counters["reply_bytes"] = static_cast<double>(bytes);
  bench.counters["take_events"] = static_cast<double>(lib.stored);
  bench.SetLabel(load_average());
}

// Now: only what the take stored after the page's cursor.
void BM_QuietReloadAfterCursor(benchmark::State& bench) {
  reload(bench, [&](Library& lib, std::size_t& bytes, double& command_ms) {
    json reply = lib.read(true, bytes, command_ms);
    const auto added = static_cast<int64_t>(reply["session"]["events"].size());
    if (lib.held + added != reply["total"].get<int64_t>()) bench.SkipWithError("the reply does not join on");
    lib.held += added;
    lib.cursor = reply["last"];
  });
}

// Before: the grown take read whole on each quiet reload.
void BM_QuietReloadWholeBefore(benchmark::State& bench) {
  reload(bench, [&](Library& lib, std::size_t& bytes, double& command_ms) {
    json reply = lib.read(false, bytes, command_ms);
    lib.held = static_cast<int64_t>(reply["session"]["events"].size());
    lib.cursor = reply["last"];
  });
}

// Floor: the same number of newest rows read bare, every column, on a fresh read connection.
void BM_BaselineBareReadOfNewRows(benchmark::State& bench) {
  auto& lib = library(bench.range(0));
  std::size_t bytes = 0;
  for (auto _ : bench) {
    tavrin::read_library(*lib.app.storage, [&](const tavrin::StorageState& state) {
      auto db = state.open_connection();
      auto rows = db->prepare("SELECT * FROM events WHERE session_id = ?1 ORDER BY timestamp_ms DESC, id DESC LIMIT ?2");
      rows->bind(1, TAKE).bind(2, bench.range(1));
      bytes = 0;
      while (*rows->step())
        for (int c = 0; c < rows->column_count(); ++c) bytes += rows->is_null(c) ? 0 : rows->text(c).size();
      benchmark::DoNotOptimize(bytes);
    });
  }
  bench.counters["row_bytes"] = static_cast<double>(bytes);
  bench.SetLabel(load_average());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t events : {50'000, 200'000})
    for (int64_t growth : {25, 250, 1'000}) b->Args({events, growth});
}

BENCHMARK(BM_QuietReloadAfterCursor)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_BaselineBareReadOfNewRows)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_QuietReloadWholeBefore)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace
