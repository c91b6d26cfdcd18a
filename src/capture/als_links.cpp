/*
 * Writes and reads the rows that tie a take's Live pointers to keys of the saved set, and answers
 * small questions from the take's stored events, such as its newest snapshot or time signature.
 * Functions given a StorageState open a connection of their own, while those given a Connection
 * run on the caller's. A failed database step comes back as an error, kept apart from "nothing
 * found", which is an empty value. Saving links that change anything also resets the take's
 * projection within the same transaction.
 */
#include "capture/als_links.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/take_reader.hpp"
#include "projection/derived_rows.hpp"
#include "core/outside_json.hpp"

namespace tavrin::als_identity {

// These words are stored in the kind column and compared again in load_als_links, so a new
// spelling would make rows already stored be skipped on load.
std::string_view to_string(LinkKind kind) { return kind == LinkKind::Track ? "track" : "device"; }

}  // namespace tavrin::als_identity

namespace tavrin::storage {
namespace {

// The WHERE turns a conflict with an equal key into a no-op: the row keeps its earlier
// linked_at_ms and counts as zero changes, which is what lets the caller tell a real change from a
// repeat.
constexpr const char* LINK_UPSERT =
    "INSERT INTO als_identity_links (session_id, kind, live_ptr, als_key, linked_at_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(session_id, kind, live_ptr) DO UPDATE SET als_key = excluded.als_key, "
    "linked_at_ms = excluded.linked_at_ms WHERE als_key <> excluded.als_key";

// Only a database failure is an error here. No row, a NULL payload and text that does not parse
// all give an empty optional.
std::expected<std::optional<nlohmann::json>, std::string> snapshot_payload(sqlite::Connection& connection,
                                                                           const std::string& sql,
                                                                           const std::optional<std::string_view>& id) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected("Failed to read latest snapshot: " + statement.error());
  // The query over every take has no ?1 and passes no id, so nothing is bound for it.
  if (id) statement->bind(1, *id);
  auto row = statement->step();
  if (!row) return std::unexpected("Failed to read latest snapshot: " + row.error());
  if (!*row) return std::optional<nlohmann::json>{};
  auto text = statement->opt_text(0);
  if (!text) return std::optional<nlohmann::json>{};
  auto parsed = outside_json::parse_or_discarded(*text);
  if (parsed.is_discarded()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>(std::move(parsed));
}

std::optional<int64_t> signed_integer(const nlohmann::json& payload, const char* key) {
  auto found = payload.find(key);
  if (found == payload.end()) return std::nullopt;
  // This test must come before is_number_integer, which is also true for unsigned values: 2^63
  // would then be converted to a negative number instead of being refused. Floats such as 4.0
  // match neither test and give nothing.
  if (found->is_number_unsigned()) {
    auto value = found->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<int64_t>();
  return std::nullopt;
}

}  // namespace

// Carries no LIMIT, so one caller can embed it as a subquery with LIMIT 1 and another can walk the
// whole list. Equal timestamps are settled by the higher id.
std::string take_snapshots_sql() {
  // "+" keeps the planner off the take's time index: walking it from the newest event back, it
  // would read every event stored since the last snapshot (a whole knob-turning take).
  return fmt::format(
      "SELECT id FROM events WHERE session_id = ?1 AND event_type IN ({}) ORDER BY +timestamp_ms DESC, id DESC",
      SNAPSHOT_TYPES_SQL);
}

std::expected<uint64_t, std::string> save_als_identity_links(const StorageState& state,
                                                             std::string_view session_id,
                                                             const std::vector<als_identity::Link>& links,
                                                             uint64_t linked_at_ms) {
  // With no links there is nothing to write, so no connection or transaction is opened.
  if (links.empty()) return 0;
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto transaction = sqlite::Transaction::begin(*connection);
  if (!transaction) return std::unexpected("Failed to start als link write: " + transaction.error());
  uint64_t changed = 0;
  {
    // The inner block ends this statement handle's life before the projection is reset and the
    // transaction commits.
    auto upsert = connection->prepare_cached(LINK_UPSERT);
    if (!upsert) return std::unexpected("Failed to prepare als link write: " + upsert.error());
    for (const auto& link : links) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // has to precede the binds in each round.
      upsert->reset();
      upsert->bind(1, session_id)
          .bind(2, als_identity::to_string(link.kind))
          .bind(3, link.live_ptr)
          .bind(4, link.als_key)
          .bind(5, linked_at_ms);
      if (auto done = upsert->run(); !done) return std::unexpected("Failed to write als link: " + done.error());
      // The count covers only the statement just run, so it is added up per link: one new link,
      // one with a different key and one unchanged give 1 + 1 + 0 = 2.
      changed += static_cast<uint64_t>(connection->changes());
    }
  }
  // The reset shares the transaction with the links, so neither is committed without the other.
  // Saving the same links again changes nothing and leaves the projection alone.
  if (changed > 0) {
    if (auto done = mark_projection_reset(*connection, session_id); !done) return std::unexpected(done.error());
  }
  if (auto done = transaction->commit(); !done) return std::unexpected("Failed to commit als links: " + done.error());
  return changed;
}

std::expected<AlsLinks, std::string> load_als_links(sqlite::Connection& connection, std::string_view session_id) {
  auto statement = connection.prepare_cached("SELECT kind, live_ptr, als_key FROM als_identity_links WHERE session_id = ?1");
  if (!statement) return std::unexpected("Failed to prepare als links query: " + statement.error());
  statement->bind(1, session_id);
  AlsLinks links;
  // Separates a failure to run the query at all from one that strikes after the first step; only
  // the wording of the error differs.
  bool first = true;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected((first ? "Failed to read als links: " : "Failed to read als link: ") + row.error());
    first = false;
    if (!*row) break;
    auto kind = statement->text(0);
    // Rows of an unknown kind are passed over without an error.
    if (kind == "track")
      links.tracks[statement->text(1)] = statement->text(2);
    else if (kind == "device")
      links.devices[statement->text(1)] = statement->text(2);
  }
  return links;
}

// Returns only the pointers of linked tracks; device links and the keys themselves are left out.
std::expected<std::set<std::string>, std::string> als_linked_track_ptrs(const StorageState& state,
                                                                        std::string_view session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto links = load_als_links(*connection, session_id);
  if (!links) return std::unexpected(links.error());
  std::set<std::string> pointers;
  for (const auto& [pointer, key] : links->tracks) pointers.insert(pointer);
  return pointers;
}

std::expected<std::optional<nlohmann::json>, std::string> latest_snapshot_payload(const StorageState& state,
                                                                                  std::string_view session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // For a take without snapshots the subquery is NULL, and id = NULL matches no row, so the result
  // is empty. An unreadable newest snapshot also gives an empty result; there is no fallback to an
  // older one.
  auto sql = fmt::format("SELECT payload FROM events WHERE id = ({} LIMIT 1)", take_snapshots_sql());
  return snapshot_payload(*connection, sql, session_id);
}

std::expected<std::optional<nlohmann::json>, std::string> latest_snapshot_payload_any(const StorageState& state) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // With no take to filter by, timestamp_ms stands without the "+", which leaves the planner free
  // to use an index on it.
  std::string sql = fmt::format(
      "SELECT payload FROM events WHERE event_type IN ({}) ORDER BY timestamp_ms DESC, id DESC LIMIT 1",
      SNAPSHOT_TYPES_SQL);
  return snapshot_payload(*connection, sql, std::nullopt);
}

std::expected<std::optional<std::pair<int64_t, int64_t>>, std::string> session_meter(const StorageState& state,
                                                                                    std::string_view session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare(take_snapshots_sql());
  if (!statement) return std::unexpected("Failed to prepare meter query: " + statement.error());
  statement->bind(1, session_id);
  // The ids are gathered first and payloads fetched one at a time, so no payload older than the
  // first usable one is read.
  std::vector<int64_t> ids;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected("Failed to read meter: " + row.error());
    if (!*row) break;
    ids.push_back(statement->int64(0));
  }
  auto payloads = connection->prepare("SELECT payload FROM events WHERE id = ?1 AND payload IS NOT NULL");
  if (!payloads) return std::unexpected("Failed to prepare meter query: " + payloads.error());
  for (int64_t id : ids) {
    // A database error mid-walk is reported, not mistaken for "no time signature".
    payloads->reset();
    payloads->bind(1, id);
    auto row = payloads->step();
    if (!row) return std::unexpected("Failed to read meter: " + row.error());
    // A snapshot whose payload is NULL gives no row here and is skipped like one without a
    // signature.
    if (!*row) continue;
    auto payload = outside_json::parse_or_discarded(payloads->text(0));
    // A discarded parse result is not an object either, so this one test covers both broken text
    // and JSON of another shape.
    if (!payload.is_object()) continue;
    auto numerator = signed_integer(payload, "signature_numerator");
    auto denominator = signed_integer(payload, "signature_denominator");
    // Both numbers must come from the same snapshot and be positive. If the newest holds 4 and 0
    // and the one before it 6 and 8, the answer is 6 and 8.
    if (numerator && denominator && *numerator > 0 && *denominator > 0)
      return std::optional<std::pair<int64_t, int64_t>>(std::pair{*numerator, *denominator});
  }
  return std::optional<std::pair<int64_t, int64_t>>{};
}

std::expected<bool, std::string> session_meter_changed(const StorageState& state, std::string_view session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto statement = connection->prepare(
      "SELECT COUNT(*) FROM events WHERE session_id = ?1 AND event_type IN ('signature_changed', "
      "'time_signature_changed')");
  if (!statement) return std::unexpected("Failed to count meter changes: " + statement.error());
  statement->bind(1, session_id);
  auto row = statement->step();
  if (!row) return std::unexpected("Failed to count meter changes: " + row.error());
  // True as soon as one such event is stored; whether the signature in it differs from the earlier
  // one is not looked at.
  return *row && statement->int64(0) > 0;
}

std::expected<std::set<std::string>, TrackNamesError> event_track_names(sqlite::Connection& connection,
                                                                         std::string_view session_id,
                                                                         std::string_view event_type) {
  using Stage = TrackNamesError::Stage;
  // Compares event_type exactly, so each call covers a single type; a take without matching events
  // gives an empty set, not an error.
  auto statement = connection.prepare_cached(
      "SELECT DISTINCT track_name FROM events WHERE session_id = ?1 AND event_type = ?2 AND track_name IS NOT NULL");
  if (!statement) return std::unexpected(TrackNamesError{Stage::Prepare, statement.error()});
  statement->bind(1, session_id).bind(2, event_type);
  std::set<std::string> names;
  bool first = true;
  while (true) {
    auto row = statement->step();
    // The stage tells the caller which step failed: Read for the first step of the query, Collect
    // for a later one.
    if (!row) return std::unexpected(TrackNamesError{first ? Stage::Read : Stage::Collect, row.error()});
    first = false;
    if (!*row) break;
    names.insert(statement->text(0));
  }
  return names;
}

}  // namespace tavrin::storage
