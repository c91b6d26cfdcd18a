#include "read_models/report_view_parts.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "core/packed_text.hpp"
#include "core/processors.hpp"
#include "core/sha256.hpp"
#include "projection/derived_connection.hpp"
#include "read_models/id_list.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report/view_parts.hpp"
#include "read_models/report_records.hpp"
#include "store/migrations.hpp"
#include "store/read_slots.hpp"
#include "store/reused_reads.hpp"

namespace tavrin::storage {
namespace {

// A part made again replaces its row rather than updating it in place: the new row goes to the
// table's end beside those made with it, so packed parts share pages (updated in place, each stayed
// alone on the page its earlier, larger form had filled).
constexpr std::string_view SAVE_PART_SQL =
    "INSERT OR REPLACE INTO report_view_parts (session_id, stamp, part, computed_at_ms) SELECT ?1, ?2, ?3, ?4 "
    "WHERE EXISTS (SELECT 1 FROM sessions WHERE id = ?1)";

// After a take this long the freed report is handed back to the system, not kept in the worker's heap.
constexpr uint64_t TRIMMED_FROM_EVENTS = 50'000;

// Takes a read builds at once, each holding one take's records and report meanwhile: one a
// processor, at least four (on a busy machine a few more threads keep the producer's share of it).
constexpr std::size_t MOST_MAKERS = 8;
constexpr std::size_t LEAST_MAKERS = 4;

// A take whose records changed during the read is looked at again after this long.
constexpr std::chrono::milliseconds CHANGED_DURING_READ{1'000};

constexpr std::string_view SAVE_SEARCH_SQL =
    "INSERT OR REPLACE INTO report_search_parts (session_id, stamp, part, computed_at_ms) SELECT ?1, ?2, ?3, ?4 "
    "WHERE EXISTS (SELECT 1 FROM sessions WHERE id = ?1)";

struct StoredPart {
  std::string stamp;
  std::string part;
  bool plain = false;  // kept unpacked by an earlier program: read as it is, packed when made again
};

// The stored parts of these takes, by take id.
std::expected<std::unordered_map<std::string, StoredPart>, std::string> stored_parts(Guarded<StorageState>& storage,
                                                                                   const std::vector<std::string>& ids) {
  return read_library(storage, [&](const StorageState& state) -> std::expected<std::unordered_map<std::string, StoredPart>, std::string> {
    std::unordered_map<std::string, StoredPart> out;
    if (ids.empty()) return out;
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    const std::string sql = "SELECT session_id, stamp, part, typeof(part) = 'text' FROM report_view_parts "
                            "WHERE session_id IN (" + placeholder_list(ids.size()) + ")";
    auto read = for_each_row_of_ids(*connection, sql, ids, "Failed to prepare the view parts' read",
                                    "Failed to read view parts", "Failed to collect view parts",
                                    [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
                                      auto id = row.text(0);
                                      if (!id) return std::unexpected(id.error());
                                      auto stamp = row.text(1);
                                      if (!stamp) return std::unexpected(stamp.error());
                                      auto plain = row.i64(3);
                                      if (!plain) return std::unexpected(plain.error());
                                      std::string_view kept;
                                      row.view(2, kept);
                                      // A part that does not unpack reads as none: its take is built.
                                      std::string part = *plain ? std::string(kept) : unpack_text(kept).value_or(std::string());
                                      out.insert_or_assign(std::move(*id), StoredPart{std::move(*stamp), std::move(part), *plain != 0});
                                      return {};
                                    });
    if (!read) return std::unexpected(read.error());
    return out;
  });
}

// The take's view part and search part, each its own short write.
std::expected<void, std::string> save_part(Guarded<StorageState>& storage, std::string_view session_id,
                                           const std::string& stamp, const std::string& part, const std::string& search,
                                           const std::string& search_stamp, const GiveWay& way) {
  auto connection = open_derived_connection(storage);
  if (!connection) return std::unexpected(connection.error());
  // Both are read for every take of a scope a cold Report or text query opens: packed, a few takes'
  // parts share a page of the derived file, where each plain one filled a page of its own.
  const std::string packed_part = pack_text(part);
  const std::string packed_search = pack_text(search);
  for (const auto& [sql, packed, kept] : {std::tuple{SAVE_PART_SQL, &packed_part, &stamp},
                                          std::tuple{SAVE_SEARCH_SQL, &packed_search, &search_stamp}}) {
    auto insert = ProjectionQuery::prepare(**connection, sql);
    if (!insert) return std::unexpected("Failed to save a view part: " + insert.error());
    insert->bind(1, session_id).bind(2, *kept).bind_blob(3, *packed).bind(4, static_cast<int64_t>(now_ms()));
    give_way(way);
    if (auto done = insert->execute(); !done) return std::unexpected("Failed to save a view part: " + done.error());
  }
  return {};
}

// The stamp the take's search part was kept under, if any.
std::expected<std::optional<std::string>, std::string> search_stamp(Guarded<StorageState>& storage,
                                                                   const std::string& session_id) {
  std::optional<std::string> stamp;
  auto read = stored_search_parts(storage, {session_id}, [&](std::string_view, std::string_view kept, std::string_view) {
    stamp = std::string(kept);
  });
  if (!read) return std::unexpected(read.error());
  return stamp;
}

}  // namespace

std::expected<void, std::string> stored_search_parts(Guarded<StorageState>& storage, const std::vector<std::string>& ids,
                                                     const SearchPartReader& read) {
  return read_library(storage, [&](const StorageState& state) -> std::expected<void, std::string> {
    if (ids.empty()) return {};
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    const std::string sql = "SELECT session_id, stamp, part FROM report_search_parts WHERE session_id IN (" +
                            placeholder_list(ids.size()) + ")";
    return for_each_row_of_ids(*connection, sql, ids, "Failed to prepare the search parts' read",
                               "Failed to read search parts", "Failed to collect search parts",
                               [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
                                 std::string_view id, stamp, packed;
                                 row.view(0, id);
                                 row.view(1, stamp);
                                 row.view(2, packed);
                                 // A part that does not unpack reads as none: its take is built.
                                 read(id, stamp, unpack_text(packed).value_or(std::string()));
                                 return {};
                               });
  });
}

std::string view_part_stamp(const ReportTakeParts& take, int derivation) {
  const std::string rule = std::to_string(ACTION_RULE_VERSION);
  Sha256 hash;
  for (const std::string_view text : {std::string_view("view part"), std::string_view(rule), std::string_view(take.key),
                                      std::string_view(take.moments)}) {
    hash.update(std::to_string(text.size()) + ":");
    hash.update(text);
  }
  return "v" + std::to_string(derivation) + ":" + hash.hex();
}

std::string search_part_stamp(const ReportTakeParts& take) {
  return view_part_stamp(take) + " " + std::string(report::SEARCH_PART_VERSION);
}

std::expected<report::Report, std::string> take_report(Guarded<StorageState>& storage, std::string_view session_id,
                                                       const GiveWay& way, ReportTakeKey* read_under) {
  auto read = read_capture_record(storage, session_id, report::payload_types(), way);
  if (!read) return std::unexpected(read.error());
  if (read_under != nullptr) *read_under = read->key;
  return report::build_report({std::make_shared<const report::CaptureRecord>(std::move(read->record))});
}

std::expected<void, std::string> each_take_report(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids,
                                                 const GiveWay& way, const TakeReportTeller& tell) {
  if (take_ids.empty()) return {};
  // How many events each take holds (keyed by views of `take_ids`): a long one is built while no
  // other is.
  std::unordered_map<std::string_view, uint64_t> events;
  {
    auto rows = read_library(storage, [](const StorageState& state) { return saved_session_metadata(state, std::nullopt); });
    if (!rows) return std::unexpected(rows.error());
    const std::unordered_set<std::string_view> wanted(take_ids.begin(), take_ids.end());
    for (const auto& row : *rows)
      if (auto id = wanted.find(row.id); id != wanted.end()) events.emplace(*id, row.event_count);
  }
  std::shared_mutex room;
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> stop = false;
  std::vector<std::optional<std::string>> failed(take_ids.size());
  const auto& library = library_settings(storage).db_path;
  auto builder = [&] {
    std::optional<ReusedReadConnections> reuse;
    if (library) reuse.emplace(*library);
    for (std::size_t k; !stop && (k = next++) < take_ids.size();) {
      const auto count = events.find(take_ids[k]);
      const bool long_take = count != events.end() && count->second > PART_MOST_EVENTS;
      std::unique_lock<std::shared_mutex> alone(room, std::defer_lock);
      std::shared_lock<std::shared_mutex> beside(room, std::defer_lock);
      if (long_take) alone.lock();
      else beside.lock();
      try {
        ReportTakeKey key;
        auto report = take_report(storage, take_ids[k], way, &key);
        if (!report) {
          failed[k] = std::move(report.error());
          stop = true;
        } else if (!tell(k, *report, key)) {
          stop = true;
        }
      } catch (const std::exception& e) {
        failed[k] = std::string(e.what());
        stop = true;
      }
    }
  };
  {
    const std::size_t threads =
        std::min({MOST_MAKERS, std::max(LEAST_MAKERS, available_processors().value_or(1)), take_ids.size()});
    std::vector<std::jthread> builders;
    for (std::size_t n = 1; n < threads; ++n) builders.emplace_back(builder);
    builder();
  }
  for (auto& f : failed)
    if (f) return std::unexpected(std::move(*f));
  return {};
}

std::expected<std::optional<ScopeParts>, std::string> scope_parts(Guarded<StorageState>& storage,
                                                                  const std::vector<std::string>& take_ids, double now,
                                                                  DerivedWork* derived, const GiveWay& way,
                                                                  const PartsProgress& read, bool with_searches) {
  if (take_ids.empty()) return std::nullopt;
  const AwaitedRead awaited;
  auto keys = current_report_take_keys(storage, take_ids, report::payload_types());
  if (!keys) return std::unexpected(keys.error());
  std::unordered_map<std::string, StoredPart> stored;
  for (auto& share : read_in_shares(take_ids, [&](const std::vector<std::string>& ids) { return stored_parts(storage, ids); })) {
    if (!share) return std::unexpected(share.error());
    stored.merge(*share);
  }
  ScopeParts scope;
  scope.parts.resize(take_ids.size());
  if (with_searches) scope.searches.resize(take_ids.size());
  std::vector<std::size_t> stale;
  std::vector<report::ViewPart> current;
  for (std::size_t i = 0; i < take_ids.size(); ++i) {
    const auto& key = (*keys)[i];
    const auto found = stored.find(take_ids[i]);
    std::optional<report::ViewPart> part;
    // A take whose projection is behind has no current part either: the read brings it up to date.
    if (key && found != stored.end() && found->second.stamp == view_part_stamp(*key)) {
      if (auto read = report::parse_view_part(found->second.part); read && read->closed) part = std::move(*read);
    }
    if (!part) {
      stale.push_back(i);
      // Made again by the worker for the next open (it keeps none of an open take), once no read a
      // producer waits on runs: this one builds it meanwhile.
      if (derived != nullptr) derived->changed(take_ids[i], DerivedWork::Due::Swept);
      continue;
    }
    current.push_back(*part);
    scope.parts[i] = std::move(*part);
  }
  // Takes whose kept parts already decide something together: no part made here would help.
  if (current.size() > 1 && !report::composable(current)) return std::nullopt;
  const std::size_t ready_at_start = current.size();
  current.clear();
  std::atomic<std::size_t> ready = ready_at_start;

  // The stale takes, each read and built alone: what one holds at once is a few takes' records and
  // reports, never the scope's.
  std::vector<std::string> stale_ids;
  for (const std::size_t i : stale) stale_ids.push_back(take_ids[i]);
  std::vector<ReportTakeKey> read_under(stale.size());
  bool kept_none = false;
  auto made = each_take_report(storage, stale_ids, way,
                               [&](std::size_t k, const report::Report& report, const ReportTakeKey& key) {
                                 auto part = report::view_part(report, now);
                                 // A take that keeps no part: the scope is built whole.
                                 if (!part) return !(kept_none = true);
                                 scope.parts[stale[k]] = std::move(*part);
                                 if (with_searches) scope.searches[stale[k]] = report::search_part(report, now);
                                 read_under[k] = key;
                                 if (read) read(++ready, take_ids.size());
                                 return true;
                               });
  if (!made) return std::unexpected(made.error());
  if (kept_none) return std::nullopt;
  scope.made = stale.size();
  if (!report::composable(scope.parts)) return std::nullopt;
  // What each take's part was made from: a stale take's key looked at again must be the one its
  // records were read under.
  if (!stale.empty()) {
    auto again = current_report_take_keys(storage, take_ids, report::payload_types());
    if (!again) return std::unexpected(again.error());
    for (std::size_t k = 0; k < stale.size(); ++k) {
      auto& key = (*again)[stale[k]];
      if (key && (key->key != read_under[k].records ||
                  std::hash<std::string>{}(key->moments) != read_under[k].moments))
        key.reset();
      (*keys)[stale[k]] = std::move(key);
    }
  }
  scope.keys = std::move(*keys);
  return scope;
}

std::expected<std::optional<ComposedView>, std::string> composed_report_view(Guarded<StorageState>& storage,
                                                                             const std::vector<std::string>& take_ids,
                                                                             double now, DerivedWork* derived,
                                                                             const GiveWay& way, const PartsProgress& read) {
  auto scope = scope_parts(storage, take_ids, now, derived, way, read);
  if (!scope) return std::unexpected(scope.error());
  if (!*scope) return std::nullopt;
  auto view = report::composed_view((*scope)->parts);
  if (!view) return std::nullopt;
  ComposedView out{std::move(*view), (*scope)->made, std::vector<ReportTakeParts>{}};
  for (std::size_t i = 0; i < take_ids.size() && out.built_from; ++i) {
    if ((*scope)->keys[i] && (*scope)->parts[i].closed) out.built_from->push_back(*(*scope)->keys[i]);
    else out.built_from.reset();
  }
  return out;
}

std::expected<std::optional<ReportTakeParts>, std::string> current_take_key(Guarded<StorageState>& storage,
                                                                           std::string_view session_id) {
  auto keys = current_report_take_keys(storage, {std::string(session_id)}, report::payload_types());
  if (!keys) return std::unexpected(keys.error());
  if (keys->empty() || !keys->front()) return std::nullopt;
  return std::move(*keys->front());
}

std::expected<ClosedTakeReport, std::string> build_closed_take_report(Guarded<StorageState>& storage,
                                                                      std::string_view session_id,
                                                                      const ReportTakeParts& key, uint64_t most_events,
                                                                      const GiveWay& way) {
  auto row = read_library(storage, [&](const StorageState& state) { return saved_session(state, session_id); });
  if (!row) return std::unexpected(row.error());
  if (!*row || !(*row)->ended_at_ms || (*row)->event_count > most_events) return ClosedTakeReport{};
  const bool large = (*row)->event_count >= TRIMMED_FROM_EVENTS;
  auto read = read_capture_record(storage, session_id, report::payload_types(), way);
  if (!read) return std::unexpected(read.error());
  // Stored into since the key was read: what is made would not be the stamp's.
  if (read->key.records != key.key || read->key.moments != std::hash<std::string>{}(key.moments))
    return ClosedTakeReport{.outcome = DerivedOutcome{CHANGED_DURING_READ}};
  if (!read->record.session.ended_at_ms) return ClosedTakeReport{};
  auto report = report::build_report({std::make_shared<const report::CaptureRecord>(std::move(read->record))});
  if (!report) return std::unexpected(report.error());
  return ClosedTakeReport{.report = std::move(*report), .large = large, .events = (*row)->event_count};
}

std::expected<bool, std::string> view_part_stale(Guarded<StorageState>& storage, std::string_view session_id,
                                                 const ReportTakeParts& key) {
  const std::vector<std::string> id{std::string(session_id)};
  auto stored = stored_parts(storage, id);
  if (!stored) return std::unexpected(stored.error());
  auto searched = search_stamp(storage, id.front());
  if (!searched) return std::unexpected(searched.error());
  const auto found = stored->find(id.front());
  // A plain part is current for reads meanwhile; made again, it is kept packed. One that does not
  // read back is made again too.
  return found == stored->end() || found->second.stamp != view_part_stamp(key) || found->second.plain ||
         !report::parse_view_part(found->second.part) || *searched != search_part_stamp(key);
}

std::expected<void, std::string> keep_view_part(Guarded<StorageState>& storage, std::string_view session_id,
                                                const ReportTakeParts& key, const report::Report& report,
                                                const GiveWay& way) {
  auto part = report::view_part(report);
  if (!part) return {};
  auto text = report::view_part_text(*part);
  if (!text) return {};
  return save_part(storage, session_id, view_part_stamp(key), *text, report::search_part(report, 0),
                   search_part_stamp(key), way);
}

}  // namespace tavrin::storage
