// Each take's share of the Report's first view (`report/view_parts.*`) kept in the library as
// derived data: written by the background worker, one closed take at a time, under a stamp of the
// take's key and moments; read by the Report's reads, which compose a scope from them and build
// only the takes whose part is stale or missing, each alone.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/app_state.hpp"
#include "capture/derived_work.hpp"
#include "projection/derived_worker.hpp"
#include "read_models/report/derivation.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report/view_parts.hpp"
#include "read_models/report_records.hpp"
#include "read_models/report_take.hpp"

namespace tavrin::storage {

// The stamp a take's part is current under: the derivation it was made by, the action rule its
// records were grouped by, and the take's key and moments as `current_report_take_keys` gives them.
// Nothing of the program that runs or of where the library lies: an update or a moved library
// keeps every part.
std::string view_part_stamp(const ReportTakeParts& take, int derivation = report::DERIVATION);

// Each kept search part of these takes (`report::search_part`, kept packed) with the stamp it was
// kept under, handed over unpacked as read (the views last until `read` returns; a part that does
// not unpack is handed over empty); takes without one are left out.
using SearchPartReader = std::function<void(std::string_view take_id, std::string_view stamp, std::string_view part)>;
std::expected<void, std::string> stored_search_parts(Guarded<StorageState>& storage, const std::vector<std::string>& ids,
                                                     const SearchPartReader& read);

// The stamp a take's search part is current under: its view part's, and the search part's form.
std::string search_part_stamp(const ReportTakeParts& take);

// The take's own report, read (brought up to date first) and built alone; `read_under` told the
// key its records were read under.
std::expected<report::Report, std::string> take_report(Guarded<StorageState>& storage, std::string_view session_id,
                                                       const GiveWay& way, ReportTakeKey* read_under = nullptr);

// `tell` run with the own report of each take named (its place among them) and the key its records
// were read under, each take read and built alone on a few threads and let go once told; a take too
// long to keep a part is built while no other is. `tell` may be run from several threads at once;
// when it gives false no further take is built. The first failure is the answer.
using TakeReportTeller = std::function<bool(std::size_t, const report::Report&, const ReportTakeKey&)>;
std::expected<void, std::string> each_take_report(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids,
                                                 const GiveWay& way, const TakeReportTeller& tell);

// A scope's parts, one per take in the order asked: the stored one where it is current, else made
// here from the take's own report (a few takes at once, each let go once its part is made; an
// open take's periods ending at `now`). Made ones are never kept (the worker keeps them, and is
// handed their takes). None when a take keeps no part or the takes' reports decide something
// together: the caller then builds the scope's report whole.
// `read` is told how many of the takes are ready (from several threads) as the stale ones are made.
// `with_searches` also makes each made take's search part from the same build, for a read that
// matches text in them (its takes then need no second build).
struct ScopeParts {
  std::vector<report::ViewPart> parts;
  std::size_t made = 0;  // how many were made here
  // What each take's part was made from (its key and moments); none for a take that changed while
  // it was read.
  std::vector<std::optional<ReportTakeParts>> keys;
  // Each made take's search part (`report::search_part` at `now`) when asked; none for the others.
  std::vector<std::optional<std::string>> searches;
};
using PartsProgress = std::function<void(std::size_t ready, std::size_t takes)>;
std::expected<std::optional<ScopeParts>, std::string> scope_parts(Guarded<StorageState>& storage,
                                                                  const std::vector<std::string>& take_ids, double now,
                                                                  DerivedWork* derived, const GiveWay& way,
                                                                  const PartsProgress& read = {},
                                                                  bool with_searches = false);

// The first view of these takes composed from their parts (as `scope_parts` gives them); none where
// a build of them all is needed.
// `built_from` is each take's key and moments when every take is closed and was looked at current
// (what a view saved for the next start is made from), else none.
struct ComposedView {
  std::string text;
  std::size_t made = 0;  // parts made for it, not read
  std::optional<std::vector<ReportTakeParts>> built_from;
};
std::expected<std::optional<ComposedView>, std::string> composed_report_view(Guarded<StorageState>& storage,
                                                                             const std::vector<std::string>& take_ids,
                                                                             double now, DerivedWork* derived,
                                                                             const GiveWay& way = {},
                                                                             const PartsProgress& read = {});

// A take's current key for the worker's parts: none for a take unknown or whose projection is behind
// (made first), which has no part yet.
std::expected<std::optional<ReportTakeParts>, std::string> current_take_key(Guarded<StorageState>& storage,
                                                                           std::string_view session_id);

// Takes longer than this keep no view part: the worker would hold a long take's report (gigabytes at
// a million events) unasked; a scope holding one is built whole when opened.
inline constexpr uint64_t PART_MOST_EVENTS = 250'000;

// A closed take's report built on the worker's thread, outside the lock, for a derived part stamped
// from `key`. Without a report, `outcome` says what to do: nothing for a take unknown, open or longer
// than `most_events`; ask again later when it was stored into since `key` was read. `large` asks the
// caller to hand the report's memory back to the system once it is freed.
struct ClosedTakeReport {
  std::optional<report::Report> report;
  DerivedOutcome outcome;
  bool large = false;
  uint64_t events = 0;  // the take's, as its row counts them
};
std::expected<ClosedTakeReport, std::string> build_closed_take_report(Guarded<StorageState>& storage,
                                                                      std::string_view session_id,
                                                                      const ReportTakeParts& key, uint64_t most_events,
                                                                      const GiveWay& way);

// Whether the take's kept view part or search part is not the one current under `key`.
std::expected<bool, std::string> view_part_stale(Guarded<StorageState>& storage, std::string_view session_id,
                                                 const ReportTakeParts& key);

// The take's view part and search part made from its closed report and kept under `key`'s stamps,
// each its own short write; nothing kept for a take no part holds (its scopes' views are built whole).
std::expected<void, std::string> keep_view_part(Guarded<StorageState>& storage, std::string_view session_id,
                                                const ReportTakeParts& key, const report::Report& report,
                                                const GiveWay& way);

}  // namespace tavrin::storage
