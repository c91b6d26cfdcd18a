/*
 * Stores turns of captured events and gives them their actions in the same transaction. save_with
 * does the work for all the entry points: it finds a take's action cursor in the cache or the
 * database, steps it with each event, inserts the row with the action already filled in, and
 * re-derives takes that received late events before it commits. The cache is replaced after the
 * commit, so a failed turn leaves it as it was. Callers either get a fresh connection per call or
 * pass a BatchWriter, which keeps its connection, checkpointer and cursors between turns.
 */
#include "capture/events_batch.hpp"

#include <map>
#include <algorithm>
#include <span>

#include "capture/action_store.hpp"
#include "capture/actions.hpp"

namespace tavrin::storage {
namespace {

// The column order is the bind order: bind_event fills ?1 to ?29, and save_with adds the id and
// the action at ?30 to ?32.
constexpr const char* INSERT_EVENT =
    "INSERT INTO events ( session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
    "track_name, track_id, device_id, track_type, device_name, device_chain, parameter_name, parameter_value, "
    "previous_parameter_value, parameter_value_percent, previous_parameter_value_percent, parameter_display_value, "
    "previous_parameter_display_value, parameter_is_quantized, clip_name, sample_name, file_path, bpm, playing, "
    "created_at_ms, value_unreadable, id, action_id, action_cause ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
    "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32)";

// The id the table would give the next row: above every id it ever gave (AUTOINCREMENT never
// reuses one). The batch holds the write lock from its start, so nobody takes these ids meanwhile.
constexpr const char* NEXT_ID =
    "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'events'), 0), "
    "COALESCE((SELECT MAX(id) FROM events), 0)) + 1";

// MAX gives one row even for a take without events, holding null, which equals no cached row id.
constexpr const char* NEWEST_ROW = "SELECT MAX(id) FROM events WHERE session_id = ?1";

// What this writer left for the take, while the take's newest row is still its own.
std::expected<std::optional<ActionCursorCache::Entry>, std::string> carried_cursor(sqlite::Connection& connection,
                                                                                  const ActionCursorCache* cache,
                                                                                  const std::string& take) {
  if (!cache) return std::nullopt;
  auto entry = cache->takes.find(take);
  if (entry == cache->takes.end()) return std::nullopt;
  auto newest = connection.prepare_cached(NEWEST_ROW);
  if (!newest) return std::unexpected(newest.error());
  newest->bind(1, take);
  auto row = newest->step();
  if (!row) return std::unexpected(row.error());
  // A differing id means the take's rows changed outside this cache: with 120 cached and 125 in
  // the table, the cursor has missed events. Returning nothing makes save_with load it from the
  // database.
  if (!*row || newest->opt_int64(0) != entry->second.newest_row_id) return std::nullopt;
  return entry->second;
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

void bind_event(sqlite::Statement& insert, const TavrinEvent& e, bool unreadable, uint64_t created_at_ms) {
  insert.bind(1, e.session_id)
      .bind(2, e.protocol)
      .bind(3, e.source)
      .bind(4, e.event_type)
      .bind(5, static_cast<int64_t>(e.timestamp_ms))
      .bind(6, e.title)
      .bind(7, e.description)
      .bind(8, e.payload)
      .bind(9, e.track_name)
      .bind(10, e.track_id)
      .bind(11, e.device_id)
      .bind(12, e.track_type)
      .bind(13, e.device_name)
      .bind(14, e.device_chain)
      .bind(15, e.parameter_name)
      .bind(16, e.parameter_value)
      .bind(17, e.previous_parameter_value)
      .bind(18, e.parameter_value_percent)
      .bind(19, e.previous_parameter_value_percent)
      .bind(20, e.parameter_display_value)
      .bind(21, e.previous_parameter_display_value)
      .bind(22, e.parameter_is_quantized)
      .bind(23, e.clip_name)
      .bind(24, e.sample_name)
      .bind(25, e.file_path)
      .bind(26, e.bpm)
      .bind(27, e.playing)
      .bind(28, static_cast<int64_t>(created_at_ms))
      .bind(29, unreadable ? 1 : 0);
}

// Returns ids in the shape of the input: ids[b][i] belongs to batches[b][i]. Cached entries are
// copied out, so nothing done here shows in `cache` until the transaction is committed; with a
// null `cache` each take's cursor is loaded from the database once per call.
std::expected<std::vector<BatchIds>, std::string> save_with(sqlite::Connection& db,
                                                            std::span<const std::vector<TavrinEvent>> batches,
                                                            ActionCursorCache* cache) {
  auto* connection = &db;
  // Rolls the whole batch back on every early return.
  auto transaction = sqlite::Transaction::begin(*connection);
  if (!transaction) return std::unexpected("Failed to start event batch transaction: " + transaction.error());

  std::vector<BatchIds> ids(batches.size());
  std::map<std::string, actions::ActionCursor, std::less<>> cursors;
  // Takes that received an event older than their newest, and the earliest such time.
  std::map<std::string, int64_t, std::less<>> rederive;
  std::map<std::string, int64_t, std::less<>> newest_rows;
  std::map<std::string, CursorBefore, std::less<>> rederived_from;
  {
    auto insert = connection->prepare_cached(INSERT_EVENT);
    if (!insert) return std::unexpected("Failed to prepare batch insert: " + insert.error());
    auto next = connection->prepare_cached(NEXT_ID);
    if (!next) return std::unexpected("Failed to prepare batch insert: " + next.error());
    auto next_row = next->step();
    if (!next_row) return std::unexpected("Failed to read the next event id: " + next_row.error());
    if (!*next_row) return std::unexpected(std::string("Failed to read the next event id"));
    int64_t row_id = next->int64(0);
    next->reset();

    for (std::size_t b = 0; b < batches.size(); ++b) {
      ids[b].reserve(batches[b].size());
      for (const auto& event : batches[b]) {
        // An event without a take is not stored and uses up no row id, yet keeps its place in the
        // result: with next id 50, a batch whose second of three events has no take gives 50,
        // nothing, 51.
        if (!event.session_id) {
          ids[b].push_back(std::nullopt);
          continue;
        }
        const std::string& take = *event.session_id;
        auto cursor = cursors.find(take);
        if (cursor == cursors.end()) {
          auto carried = carried_cursor(*connection, cache, take);
          if (!carried) return std::unexpected("Failed to read action state: " + carried.error());
          if (*carried) {
            if ((*carried)->rederived_from) rederived_from.emplace(take, std::move(*(*carried)->rederived_from));
            cursor = cursors.emplace(take, std::move((*carried)->cursor)).first;
          } else {
            auto loaded = load_action_cursor(*connection, take);
            if (!loaded) return std::unexpected("Failed to read action state: " + loaded.error());
            cursor = cursors.emplace(take, std::move(*loaded)).first;
          }
        }
        bool unreadable = event.payload && event.payload->find(UNREADABLE_VALUE_MARK) != std::string::npos;
        auto timestamp = static_cast<int64_t>(event.timestamp_ms);
        // Tested before the cursor takes the event in. An equal time does not count as older. With
        // the newest at 5000, events at 4600 and then 4200 leave 4200 in `rederive`, so one
        // derivation from there covers both.
        if (cursor->second.latest_ms && timestamp < *cursor->second.latest_ms) {
          auto [moved, first] = rederive.emplace(take, timestamp);
          if (!first) moved->second = std::min(moved->second, timestamp);
        }

        // The action is known before the row is written, so each event is written once.
        actions::ActionInput input;
        input.control_key = actions::control_key(event.event_type, view(event.track_name), view(event.device_name),
                                                 view(event.parameter_name));
        input.event_type = event.event_type;
        input.event_id = row_id;
        input.timestamp_ms = timestamp;
        input.value_unreadable = unreadable;
        input.no_op = actions::is_no_op(view(event.previous_parameter_display_value), view(event.parameter_display_value),
                                        event.previous_parameter_value, event.parameter_value);
        auto assignment = cursor->second.step(input);

        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert->reset();
        bind_event(*insert, event, unreadable, now_ms());
        insert->bind(30, row_id);
        // Null is bound outright when the event belongs to no action: SQLite keeps bindings across
        // a reset, so the row would otherwise take over the action of the row before.
        if (assignment)
          insert->bind(31, assignment->action_id).bind(32, assignment->cause);
        else
          insert->bind(31, std::nullopt).bind(32, std::nullopt);
        if (auto done = insert->run(); !done) return std::unexpected("Failed to save event in batch: " + done.error());
        ids[b].push_back(row_id);
        newest_rows[take] = row_id;
        ++row_id;
      }
    }
  }
  // An event older than its take's newest one: derive the take's groups again in time order,
  // from the earliest such event on. The cursor stepped while inserting went past it out of
  // order; the derivation's own cursors replace it.
  for (const auto& [take, from_ms] : rederive) {
    // Each take comes up once here, so what is kept came from the cache, left by an earlier turn's
    // derivation; null means there is none. The `from` of this derivation then replaces it for the
    // next turn.
    auto kept = rederived_from.find(take);
    auto done = rederive_session_actions(*connection, take, from_ms, kept == rederived_from.end() ? nullptr : &kept->second);
    if (!done) return std::unexpected("Failed to re-derive actions: " + done.error());
    cursors[take] = std::move(done->end);
    rederived_from.insert_or_assign(take, std::move(done->from));
  }

  if (auto done = transaction->commit(); !done) return std::unexpected("Failed to commit event batch: " + done.error());
  if (cache) {
    // Every cursor's take has an entry in `newest_rows`, since a cursor is made just before its
    // take's row is inserted and a failure returns early. Takes without an event in this turn drop
    // out of the cache, and their next event loads the cursor from the database.
    cache->takes.clear();
    for (auto& [take, cursor] : cursors) {
      ActionCursorCache::Entry entry{std::move(cursor), newest_rows[take], std::nullopt};
      if (auto kept = rederived_from.find(take); kept != rederived_from.end()) entry.rederived_from = std::move(kept->second);
      cache->takes.emplace(take, std::move(entry));
    }
  }
  return ids;
}

// One batch's ids out of a turn's.
std::expected<BatchIds, std::string> only(std::expected<std::vector<BatchIds>, std::string> turn) {
  if (!turn) return std::unexpected(std::move(turn.error()));
  // Both callers pass exactly one batch, and save_with returns one list per batch, so front()
  // exists.
  return std::move(turn->front());
}

}  // namespace

std::expected<BatchIds, std::string> save_events_batch(const StorageState& state, const std::vector<TavrinEvent>& batch,
                                                       ActionCursorCache* cursors) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  return only(save_with(*connection, std::span(&batch, 1), cursors));
}

std::expected<std::vector<BatchIds>, std::string> save_event_batches(const StorageState& state,
                                                                    std::span<const std::vector<TavrinEvent>> batches,
                                                                    BatchWriter& writer) {
  // Runs on first use and again after a failed turn. Each set-up step that fails resets the
  // connection, so the next call starts over instead of using a half-prepared one.
  if (!writer.connection) {
    auto opened = state.open_connection();
    if (!opened) return std::unexpected(opened.error());
    writer.connection.emplace(std::move(*opened));
    // The writer's statement journals (and any sort) stay in memory: spilled to a file, a turn
    // created, wrote and closed one every few turns, and on a loaded disk those file calls kept the
    // writer off its processor for up to a tenth of a second with the storage lock held.
    if (auto in_memory = writer.connection->exec("PRAGMA temp_store = MEMORY"); !in_memory) {
      writer.connection.reset();
      return std::unexpected(in_memory.error());
    }
    // Kept when the connection is dropped, so a reopened connection finds the checkpointer already
    // in place.
    if (!writer.checkpointer) writer.checkpointer.emplace(*state.db_path);
    if (auto handed = sqlite::WalCheckpointer::hand_over(*writer.connection); !handed) {
      writer.connection.reset();
      return std::unexpected(handed.error());
    }
  }
  auto ids = save_with(*writer.connection, batches, &writer.cursors);
  // A failed turn costs the connection, and the next call opens a new one. The cursors stay:
  // save_with replaces them after a commit, and checks each against its take's newest row before
  // using it again.
  if (!ids) writer.connection.reset();
  return ids;
}

std::expected<BatchIds, std::string> save_events_batch(const StorageState& state, const std::vector<TavrinEvent>& batch,
                                                       BatchWriter& writer) {
  return only(save_event_batches(state, std::span(&batch, 1), writer));
}

}  // namespace tavrin::storage
