// One long take's Report records read two ways, each in a process of its own so that its peak
// memory is its own: through the take's reply text (`load_report_take_text`, kept in its cache as
// the program keeps it, then `parse_capture_record`) or straight from the rows
// (`read_capture_record`). The take is the big test library's rows (tests/support/big_library.hpp)
// as one take of 200,000 events, made and materialised once by `prepare`, so a read times reading only.
// Usage: report_records_core prepare DIR
//        report_records_core text|rows DIR     (prints one JSON line: times, memory, load)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/library_setup.hpp"
#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "projection/stepped_build.hpp"
#include "process_figures.hpp"
#include "read_models/report/capture_records.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report_records.hpp"
#include "read_models/report_take.hpp"
#include "support/capture_record_text.hpp"
#include "support/big_library.hpp"

namespace {

using namespace tavrin;
using bench::load_average;
using bench::peak_rss_mib;
using bench::rss_mib;
using Clock = std::chrono::steady_clock;

constexpr int EVENTS = 200'000;
constexpr const char* TAKE = "session-1600000000000";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}




// The big library's rows sized to one take of EVENTS, as bench/report_page/bench.mjs sizes them.
std::string one_take_sql() {
  std::string sql = test::BIG_LIBRARY_SQL;
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
  };
  replace_all("n < 499", "n < 0");
  replace_all("n < 1999999", fmt::format("n < {}", EVENTS - 1));
  replace_all("/ 4000", fmt::format("/ {}", EVENTS));
  replace_all("% 4000", fmt::format("% {}", EVENTS));
  replace_all("+ 400000,", fmt::format("+ {},", EVENTS * 100));
  return sql;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "report_records_core: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: report_records_core prepare|text|rows DIR");
  const std::string mode = argv[1];
  const std::filesystem::path dir = argv[2];
  AppState app;
  if (auto opened = open_library(app, dir); !opened) return fail(opened.error());
  Guarded<StorageState>& storage = *app.storage;

  if (mode == "prepare") {
    write_library(storage, [&](const StorageState& state) {
      auto db = state.open_connection();
      if (!db) throw std::runtime_error(db.error());
      if (auto done = db->exec("BEGIN IMMEDIATE; " + one_take_sql() + " COMMIT;"); !done)
        throw std::runtime_error(done.error());
    });
    auto start = Clock::now();
    if (auto built = storage::bring_projection_up_to_date(storage, TAKE, {}); !built) return fail(built.error());
    std::printf("{\"prepared\":%d,\"materialise_ms\":%.0f}\n", EVENTS, ms_since(start));
    return 0;
  }

  const auto& types = report::payload_types();
  const double before = rss_mib();
  const double peak_before = peak_rss_mib();
  const auto start = Clock::now();
  double text_ms = 0, text_mib = 0;
  std::size_t events = 0, changes = 0;
  // What a server holds after the read: in the text's case its cache keeps the text beside the records.
  storage::ReportTakeCache cache(256u << 20);
  std::optional<report::CaptureRecord> held;
  if (mode == "text") {
    auto text = storage::load_report_take_text(storage, TAKE, types, cache, {});
    if (!text) return fail(text.error());
    text_ms = ms_since(start);
    text_mib = static_cast<double>(text->size()) / (1024.0 * 1024.0);
    auto record = report::parse_capture_record(*text);
    if (!record) return fail(record.error());
    held = std::move(*record);
  } else if (mode == "rows") {
    auto read = storage::read_capture_record(storage, TAKE, types, {});
    if (!read) return fail(read.error());
    held = std::move(read->record);
  } else {
    return fail("unknown mode " + mode);
  }
  const double total_ms = ms_since(start);
  events = held->session.events.size();
  changes = held->changes.size();
  std::printf(
      "{\"path\":\"%s\",\"ms\":%.0f,\"text_ms\":%.0f,\"text_mib\":%.1f,\"held_mib\":%.0f,\"peak_rss_mib\":%.0f,"
      "\"peak_before_mib\":%.0f,\"events\":%zu,\"changes\":%zu,\"loadavg\":\"%s\"}\n",
      mode.c_str(), total_ms, text_ms, text_mib, rss_mib() - before, peak_rss_mib(), peak_before, events, changes,
      load_average().c_str());
  return 0;
}
