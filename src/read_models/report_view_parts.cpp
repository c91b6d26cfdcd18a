#include "read_models/report_view_parts.hpp"

#include <malloc.h>

#include <functional>
#include <memory>
#include <unordered_map>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "core/sha256.hpp"
#include "projection/derived_connection.hpp"
#include "read_models/id_list.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report/view_parts.hpp"
#include "read_models/report_records.hpp"
#include "read_models/saved_views.hpp"

namespace tavrin::storage {
namespace {

constexpr std::string_view SAVE_PART_SQL =
    "INSERT INTO report_view_parts (session_id, stamp, part, computed_at_ms) SELECT ?1, ?2, ?3, ?4 "
    "WHERE EXISTS (SELECT 1 FROM sessions WHERE id = ?1) ON CONFLICT(session_id) DO UPDATE SET stamp = "
    "excluded.stamp, part = excluded.part, computed_at_ms = excluded.computed_at_ms";

// Takes longer than this keep no part: the worker would hold a long take's report (gigabytes at a
// million events) unasked; a scope holding one is built whole when opened, as before.
constexpr uint64_t PART_MOST_EVENTS = 250'000;
// After a take this long the freed report is handed back to the system, not kept in the worker's heap.
constexpr uint64_t TRIMMED_FROM_EVENTS = 50'000;

// A take whose records changed during the read is looked at again after this long.
constexpr std::chrono::milliseconds CHANGED_DURING_READ{1'000};

struct StoredPart {
  std::string stamp;
  std::string part;
};

// The stored parts of these takes, by take id.
std::expected<std::unordered_map<std::string, StoredPart>, std::string> stored_parts(Guarded<StorageState>& storage,
                                                                                   const std::vector<std::string>& ids) {
  return read_library(storage, [&](const StorageState& state) -> std::expected<std::unordered_map<std::string, StoredPart>, std::string> {
    std::unordered_map<std::string, StoredPart> out;
    if (ids.empty()) return out;
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    const std::string sql =
        "SELECT session_id, stamp, part FROM report_view_parts WHERE session_id IN (" + placeholder_list(ids.size()) + ")";
    auto read = for_each_row_of_ids(*connection, sql, ids, "Failed to prepare the view parts' read",
                                    "Failed to read view parts", "Failed to collect view parts",
                                    [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
                                      auto id = row.text(0);
                                      if (!id) return std::unexpected(id.error());
                                      auto stamp = row.text(1);
                                      if (!stamp) return std::unexpected(stamp.error());
                                      auto part = row.text(2);
                                      if (!part) return std::unexpected(part.error());
                                      out.insert_or_assign(std::move(*id), StoredPart{std::move(*stamp), std::move(*part)});
                                      return {};
                                    });
    if (!read) return std::unexpected(read.error());
    return out;
  });
}

std::expected<void, std::string> save_part(Guarded<StorageState>& storage, std::string_view session_id,
                                           const std::string& stamp, const std::string& part, const GiveWay& way) {
  auto connection = open_derived_connection(storage);
  if (!connection) return std::unexpected(connection.error());
  auto insert = ProjectionQuery::prepare(**connection, SAVE_PART_SQL);
  if (!insert) return std::unexpected("Failed to save a view part: " + insert.error());
  insert->bind(1, session_id).bind(2, stamp).bind(3, part).bind(4, static_cast<int64_t>(now_ms()));
  give_way(way);
  if (auto done = insert->execute(); !done) return std::unexpected("Failed to save a view part: " + done.error());
  return {};
}

}  // namespace

std::string view_part_stamp(const ReportTakeParts& take) {
  static const std::string program = program_stamp();
  Sha256 hash;
  for (const std::string_view text : {std::string_view("view part"), std::string_view(program), std::string_view(take.take),
                                      std::string_view(take.key), std::string_view(take.moments)}) {
    hash.update(std::to_string(text.size()) + ":");
    hash.update(text);
  }
  return "v" + std::to_string(VIEW_PART_RULE) + ":" + hash.hex();
}

std::expected<std::optional<std::string>, std::string> composed_report_view(Guarded<StorageState>& storage,
                                                                            const std::vector<std::string>& take_ids,
                                                                            DerivedWork* derived) {
  auto keys = current_report_take_keys(storage, take_ids, report::payload_types());
  if (!keys) return std::unexpected(keys.error());
  // A take whose projection is behind has no current part either: the worker makes both.
  bool current = true;
  for (std::size_t i = 0; i < take_ids.size(); ++i) {
    if ((*keys)[i]) continue;
    current = false;
    if (derived != nullptr) derived->changed(take_ids[i]);
  }
  if (!current) return std::nullopt;
  auto stored = stored_parts(storage, take_ids);
  if (!stored) return std::unexpected(stored.error());
  std::vector<report::ViewPart> parts;
  parts.reserve(take_ids.size());
  for (std::size_t i = 0; i < take_ids.size(); ++i) {
    const auto found = stored->find(take_ids[i]);
    std::optional<report::ViewPart> part;
    if (found != stored->end() && found->second.stamp == view_part_stamp(*(*keys)[i])) {
      if (auto read = report::parse_view_part(found->second.part)) part = std::move(*read);
    }
    if (!part) {
      // Made by the worker for the next open.
      current = false;
      if (derived != nullptr) derived->changed(take_ids[i]);
      continue;
    }
    parts.push_back(std::move(*part));
  }
  if (!current) return std::nullopt;
  return report::composed_view(parts);
}

DerivedPart report_view_part() {
  return {"view parts", false, [](Guarded<StorageState>& storage, std::string_view session_id,
                                  const GiveWay& way) -> std::expected<DerivedOutcome, std::string> {
            const std::vector<std::string> id{std::string(session_id)};
            auto keys = current_report_take_keys(storage, id, report::payload_types());
            if (!keys) return std::unexpected(keys.error());
            // A take unknown, or whose projection is behind (made first), has none yet.
            if (keys->empty() || !keys->front()) return DerivedOutcome{};
            const ReportTakeParts& key = *keys->front();
            const std::string stamp = view_part_stamp(key);
            auto stored = stored_parts(storage, id);
            if (!stored) return std::unexpected(stored.error());
            if (auto found = stored->find(id.front()); found != stored->end() && found->second.stamp == stamp)
              return DerivedOutcome{};
            // An open take's view depends on the time asked: composing refuses it, so none is kept.
            auto row = read_library(storage, [&](const StorageState& state) { return saved_session(state, session_id); });
            if (!row) return std::unexpected(row.error());
            if (!*row || !(*row)->ended_at_ms || (*row)->event_count > PART_MOST_EVENTS) return DerivedOutcome{};
            const bool trimmed = (*row)->event_count >= TRIMMED_FROM_EVENTS;
            auto read = read_capture_record(storage, session_id, report::payload_types(), way);
            if (!read) return std::unexpected(read.error());
            // Stored into since the key was read: the part would not be the stamp's.
            if (read->key.records != key.key || read->key.moments != std::hash<std::string>{}(key.moments))
              return DerivedOutcome{CHANGED_DURING_READ};
            if (!read->record.session.ended_at_ms) return DerivedOutcome{};
            auto report = report::build_report({std::make_shared<const report::CaptureRecord>(std::move(read->record))});
            if (!report) return std::unexpected(report.error());
            auto part = report::view_part(*report);
            // A take with no part (a number or text none keeps): its scopes' views are built whole.
            if (!part) return DerivedOutcome{};
            auto text = report::view_part_text(*part);
            if (!text) return DerivedOutcome{};
            report = std::unexpected(std::string());  // its memory given back before the write
            if (trimmed) ::malloc_trim(0);
            auto saved = save_part(storage, session_id, stamp, *text, way);
            if (!saved) return std::unexpected(saved.error());
            return DerivedOutcome{};
          }};
}

}  // namespace tavrin::storage
