// The Report built in the core over a library's takes, its parts timed and weighed: every take's
// records read from its rows as the program reads them (not timed), then `build_report` and the first
// view (`view_json`) timed per run, with the bytes each part of the kept report holds per event
// (its records, activities, evidence items, decisions, track rows and work sections: each object's
// own size, its lists' room, the pools the records' texts live in and the texts too long to sit inside their
// string).
// Usage: report_build_core DIR [runs]   (DIR: a library folder, e.g. a copy of report-bench-big-take;
//        its takes of the project "project-bench" are read; prints one JSON line; runs 0: the read alone)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/library_setup.hpp"
#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "process_figures.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report/report_view.hpp"
#include "read_models/report_records.hpp"
#include "read_models/report_take.hpp"

namespace {

using namespace tavrin;
using bench::load_average;
using bench::rss_mib;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}



// ---- weights: an object's own size is counted by its holder; these add what it points to ----

std::size_t heap(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }
std::size_t heap(const std::optional<std::string>& s) { return s ? heap(*s) : 0; }
// Views own nothing.
std::size_t heap(std::string_view) { return 0; }
std::size_t heap(const std::optional<std::string_view>&) { return 0; }
std::size_t heap(const report::StoredText&) { return 0; }
std::size_t heap(const report::StoredString&) { return 0; }
std::size_t heap(const report::StoredEvent&);
std::size_t heap(const report::ParameterChange&);
std::size_t heap(const report::Activity& a);
std::size_t heap(const report::EvidenceItem& i);
std::size_t heap(const report::Decision& d);
std::size_t heap(const report::TrackRow& t);
std::size_t heap(const report::WorkSection& w);
template <class T>
std::size_t heap(const std::vector<T>& list) {
  std::size_t n = list.capacity() * sizeof(T);
  if constexpr (std::is_same_v<T, std::string>)
    for (const auto& s : list) n += heap(s);
  return n;
}

// An event's texts and its content, when it has one, live in its record's pools.
std::size_t heap(const report::StoredEvent&) { return 0; }
// A move's texts, control names and extras live in its record's pools.
std::size_t heap(const report::ParameterChange&) { return 0; }
template <class T>
std::size_t listed(const std::vector<T>& list) {
  std::size_t n = list.capacity() * sizeof(T);
  for (const auto& x : list) n += heap(x);
  return n;
}

std::size_t records_bytes(const report::Report& r) {
  std::size_t n = 0;
  // The pools the records' texts live in, each counted once.
  std::set<const report::TextPool*> pools;
  for (const auto& c : r.records)
    for (const auto& pool : c->texts)
      if (pools.insert(pool.get()).second) n += pool->bytes();
  for (const auto& c : r.records) {
    n += sizeof(report::CaptureRecord) + listed(c->session.events) + listed(c->changes);
    // Note edits and clip events: their own size only (a knob-turn take has few).
    n += c->note_edits.capacity() * sizeof(report::NoteEdit) + c->clip_events.capacity() * sizeof(report::ClipEvent);
  }
  return n;
}

std::size_t heap(const report::Activity& a) {
  return heap(a.id) + heap(a.source_id) + heap(a.source_label) + heap(a.track_id) + heap(a.track_name) +
         (a.memory ? sizeof(report::MemoryEvent) + 32 : 0);
}
// Its subject and detail are written when asked, so it holds no text of its own.
std::size_t heap(const report::EvidenceItem& i) { return heap(i.capture_id) + heap(i.track); }
std::size_t heap(const report::Decision& d) {
  return heap(d.id) + heap(d.key) + heap(d.track) + heap(d.track_id) + heap(d.subject) + heap(d.outcome) +
         heap(d.evidence) + heap(d.facts.placements);
}
std::size_t heap(const report::TrackRow& t) {
  return heap(t.id) + heap(t.name) + heap(t.work_label) + heap(t.device_chain) + heap(t.evidence) +
         heap(t.work_kinds);
}
std::size_t heap(const report::WorkSection& w) { return heap(w.decisions) + heap(w.evidence); }

int fail(const std::string& why) {
  std::fprintf(stderr, "report_build_core: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: report_build_core DIR [runs]");
  const std::filesystem::path dir = argv[1];
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  AppState app;
  if (auto opened = open_library(app, dir); !opened) return fail(opened.error());
  Guarded<StorageState>& storage = *app.storage;

  std::vector<std::string> ids;
  {
    auto db = library_settings(storage).for_reading().open_connection();
    if (!db) return fail(db.error());
    auto st = db->prepare(
        "SELECT s.id FROM sessions s WHERE s.project_id = 'project-bench' AND EXISTS "
        "(SELECT 1 FROM events e WHERE e.session_id = s.id) ORDER BY s.started_at_ms");
    if (!st) return fail(st.error());
    while (auto row = st->step()) {
      if (!*row) break;
      ids.push_back(st->text(0));
    }
  }
  if (ids.empty()) return fail("no takes");

  const auto& types = report::payload_types();
  const double rss_start = rss_mib();
  std::vector<std::shared_ptr<const report::CaptureRecord>> records;
  std::size_t events = 0;
  const auto read_start = Clock::now();
  for (const auto& id : ids) {
    auto parts = storage::load_report_take_parts(storage, id, types, {});
    if (!parts) return fail(parts.error());
    auto read = storage::read_capture_record(storage, id, types, {});
    if (!read) return fail(read.error());
    auto moments = report::parse_moments(parts->moments);
    if (!moments) return fail(moments.error());
    read->record.moments = std::move(*moments);
    events += read->record.session.events.size();
    records.push_back(std::make_shared<const report::CaptureRecord>(std::move(read->record)));
  }
  const double read_ms = ms_since(read_start);
  const double rss_records = rss_mib();
  if (runs == 0) {
    std::printf("{\"takes\":%zu,\"events\":%zu,\"read_ms\":%.0f,\"build_ms\":[],\"records_mib\":%.0f,\"loadavg\":\"%s\"}\n",
                ids.size(), events, read_ms, rss_records - rss_start, load_average().c_str());
    return 0;
  }

  std::string build_ms, view_ms;
  double rss_kept = 0;
  std::size_t view_bytes = 0;
  std::string parts;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto built = report::build_report(records);
    if (!built) return fail(built.error());
    build_ms += (run ? "," : "") + std::to_string(static_cast<int>(ms_since(start)));
    const auto view_start = Clock::now();
    const std::string view = report::view_json(*built, 1.9e12);
    view_ms += (run ? "," : "") + std::to_string(static_cast<int>(ms_since(view_start)));
    view_bytes = view.size();
    if (run + 1 < runs) continue;
    rss_kept = rss_mib();
    const report::Report& r = *built;
    const double per = events ? 1.0 / static_cast<double>(events) : 0;
    const auto b = [&](std::size_t bytes) { return std::to_string(static_cast<int>(static_cast<double>(bytes) * per)); };
    parts = "{\"records\":" + b(records_bytes(r)) + ",\"activities\":" + b(listed(r.activities)) +
            ",\"evidence\":" + b(listed(r.evidence.items()) + r.evidence.size() * 8) +
            ",\"decisions\":" + b(listed(r.decisions)) + ",\"tracks\":" + b(listed(r.tracks)) +
            ",\"work\":" + b(listed(r.work_sections)) + "}";
    std::printf(
        "{\"takes\":%zu,\"events\":%zu,\"activities\":%zu,\"decisions\":%zu,\"read_ms\":%.0f,\"build_ms\":[%s],"
        "\"view_ms\":[%s],\"view_bytes\":%zu,\"records_mib\":%.0f,\"kept_mib\":%.0f,\"bytes_per_event\":%s,"
        "\"rss_bytes_per_event\":{\"records\":%.0f,\"report\":%.0f},\"loadavg\":\"%s\"}\n",
        ids.size(), events, r.activities.size(), r.decisions.size(), read_ms, build_ms.c_str(), view_ms.c_str(),
        view_bytes, rss_records - rss_start, rss_kept - rss_records, parts.c_str(),
        (rss_records - rss_start) * 1048576.0 * per, (rss_kept - rss_records) * 1048576.0 * per,
        load_average().c_str());
  }
  return 0;
}
