#include "projection/stepped_build.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "core/command_error.hpp"
#include "projection/derived_connection.hpp"
#include "projection/materialize.hpp"
#include "projection/projection_query.hpp"

namespace tavrin::storage {
namespace {

// Readings of a whole build one call makes at most: each further one follows a change of the take
// (events removed, links saved) while it was built.
constexpr int MAX_READINGS = 4;

// Turns to bring a take up to date, WHOLE_BUILDS_AT_ONCE at a time: more builds beside each other
// would drop one another's plans (each then read its take again, until it gave up) and hold every
// one of their takes' moves at once. Readers of a current take take no turn.
class BuildTurns {
 public:
  class Turn {
   public:
    explicit Turn(BuildTurns& turns) : turns_(turns) {
      std::unique_lock lock(turns_.mutex_);
      turns_.freed_.wait(lock, [&] { return turns_.taken_ < WHOLE_BUILDS_AT_ONCE; });
      ++turns_.taken_;
    }
    ~Turn() {
      {
        std::lock_guard lock(turns_.mutex_);
        --turns_.taken_;
      }
      turns_.freed_.notify_one();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    BuildTurns& turns_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t taken_ = 0;
};

BuildTurns& build_turns() {
  static BuildTurns turns;
  return turns;
}

// Reads on the read path what the steps need (unless only asked whether they are due); the newest
// event of the take, or nothing when its projection is current.
// A take as a read of its projection starts from: its row, a connection and its events' watermark.
struct OpenedTake {
  SavedSessionMetadata take;
  sqlite::Connection connection;
  EventWatermark watermark;
};

std::expected<OpenedTake, std::string> open_take(const StorageState& state, std::string_view session_id) {
  auto take = saved_session(state, session_id);
  if (!take) return std::unexpected(take.error());
  if (!*take) return std::unexpected(fmt::format("Saved session not found: {}", session_id));
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto watermark = session_event_watermark(*connection, session_id);
  if (!watermark) return std::unexpected(watermark.error());
  return OpenedTake{std::move(**take), std::move(*connection), *watermark};
}

std::expected<std::optional<int64_t>, std::string> read_for_steps(Guarded<StorageState>& storage,
                                                                   std::string_view session_id, bool prepare = true) {
  return read_library(storage, [&](const StorageState& state) -> std::expected<std::optional<int64_t>, std::string> {
    auto opened = open_take(state, session_id);
    if (!opened) return std::unexpected(opened.error());
    auto& [take, connection, watermark] = *opened;
    auto current = projection_is_current(connection, session_id, watermark);
    if (!current) return std::unexpected(current.error());
    if (*current) return std::nullopt;
    if (!prepare) return watermark.max_event_id;
    if (auto ready = prepare_projection_steps(state, session_id); !ready) return std::unexpected(ready.error());
    return watermark.max_event_id;
  });
}

// Where a take's stored projection stands for a read.
enum class Standing { Current, OnlyBehind, Due };

// Behind but readable as it is (`OnlyBehind`): a take still being captured whose projection was
// built whole and not reset since, its tracks all there, and every event it was built from still
// stored, the take having only grown since. Reads keep to the events it was built from, so they
// answer the take as it stood at its last step. A take that ended is read current: no later growth
// would ask for it again.
std::expected<Standing, std::string> standing(Guarded<StorageState>& storage, std::string_view session_id) {
  return read_library(storage, [&](const StorageState& state) -> std::expected<Standing, std::string> {
    auto opened = open_take(state, session_id);
    if (!opened) return std::unexpected(opened.error());
    auto& [take, connection, watermark] = *opened;
    // The events stored after the build are counted alone (an index walk over the tail only).
    auto query = ProjectionQuery::prepare(
        connection,
        "SELECT event_count, max_event_id, track_count, (SELECT COUNT(*) FROM tracks WHERE session_id = ?1), "
        "reset_generation = COALESCE((SELECT generation FROM projection_resets WHERE session_id = ?1), 0), "
        "(SELECT COUNT(*) FROM events WHERE session_id = ?1 AND id > state.max_event_id) "
        "FROM schema_projection_state AS state WHERE session_id = ?1");
    if (!query) return std::unexpected("Failed to read projection state: " + query.error());
    query->bind(1, session_id);
    auto row = query->step();
    if (!row) return std::unexpected("Failed to read projection state: " + row.error());
    // Never built, or a whole build under way.
    if (!*row) return Standing::Due;
    auto count = query->i64(0);
    auto max_id = query->i64(1);
    auto built_tracks = query->opt_i64(2);
    auto tracks = query->i64(3);
    auto not_reset = query->i64(4);
    auto tail = query->i64(5);
    if (!count || !max_id || !built_tracks || !tracks || !not_reset || !tail)
      return std::unexpected(std::string("Failed to read projection state: unreadable row"));
    const StoredProjectionState stored{EventWatermark{*count, *max_id}, *built_tracks, *tracks, !*not_reset};
    if (state_is_current(stored, watermark)) return Standing::Current;
    const bool tracks_kept = *built_tracks ? **built_tracks == *tracks : *tracks > 0;
    const bool only_grew = *tail > 0 && watermark.event_count - *tail == *count && watermark.max_event_id > *max_id;
    const bool open = !take.ended_at_ms;
    return open && !stored.reset && tracks_kept && only_grew ? Standing::OnlyBehind : Standing::Due;
  });
}

}  // namespace

std::expected<void, std::string> bring_projection_up_to_date(Guarded<StorageState>& storage,
                                                             std::string_view session_id, const GiveWay& way) {
  if (auto due = read_for_steps(storage, session_id, false); !due || !*due)
    return due ? std::expected<void, std::string>{} : std::unexpected(due.error());
  const BuildTurns::Turn turn(build_turns());
  auto newest = read_for_steps(storage, session_id);
  if (!newest) return std::unexpected(newest.error());
  if (!*newest) return {};
  // One connection for every step, closed after the last one on the closing thread. Its steps
  // write the derived file only and take no storage lock: the capture writer never waits for one.
  auto connection = open_derived_connection(storage);
  if (!connection) return std::unexpected(ctx(connection.error(), "SCHEMA_BUILD", "Building the session record"));
  // Up to the newest event seen above; an append step that gains nothing (events removed
  // meanwhile) ends it.
  int readings = 1;
  // Begun small: the first hold tells how busy the machine is.
  int64_t step_events = PROJECTION_STEP_EVENTS_LEAST;
  for (int64_t held = std::numeric_limits<int64_t>::min();;) {
    give_way(way);
    const auto began = std::chrono::steady_clock::now();
    auto step = materialize_session_schema_step(library_settings(storage), **connection, session_id, step_events);
    const auto hold = std::chrono::steady_clock::now() - began;
    if (hold > 2 * PROJECTION_STEP_AIM)
      step_events = std::max(PROJECTION_STEP_EVENTS_LEAST, step_events / 2);
    else if (hold < PROJECTION_STEP_AIM / 2)
      step_events = std::min(PROJECTION_STEP_EVENTS, step_events * 2);
    if (!step) return std::unexpected(ctx(step.error(), "SCHEMA_BUILD", "Building the session record"));
    if (step->needs_reading) {
      if (readings++ == MAX_READINGS)
        return std::unexpected(ctx(fmt::format("The take kept changing while its record was built: {}", session_id),
                                   "SCHEMA_BUILD", "Building the session record"));
      auto again = read_for_steps(storage, session_id);
      if (!again) return std::unexpected(again.error());
      if (!*again) return {};
      continue;
    }
    if (step->building) continue;
    if (step->through_id >= **newest || step->through_id <= held) return {};
    held = step->through_id;
  }
}

std::expected<void, std::string> projection_ready_for_read(Guarded<StorageState>& storage,
                                                           std::string_view session_id, const GiveWay& way) {
  if (!way.await_derived) return bring_projection_up_to_date(storage, session_id, way);
  auto due = read_for_steps(storage, session_id, false);
  if (!due) return std::unexpected(due.error());
  if (!*due) return {};
  return way.await_derived(session_id);
}

std::expected<std::string, std::string> read_built_take(Guarded<StorageState>& storage, std::string_view session_id,
                                                        const GiveWay& way, const BuiltTakeRead& read) {
  for (int attempt = 0;; ++attempt) {
    // With a worker running, a take it has yet to catch up with (one being captured) is read as it
    // last derived it: the read never waits on the worker's pace. Its newer events come with a
    // later read.
    std::expected<Standing, std::string> stands = Standing::Due;
    if (way.await_derived) stands = standing(storage, session_id);
    if (!stands) return std::unexpected(stands.error());
    if (*stands == Standing::Due) {
      if (auto built = projection_ready_for_read(storage, session_id, way); !built)
        return std::unexpected(built.error());
    }
    give_way(way);
    auto text = read();
    if (!text) return std::unexpected(text.error());
    if (*text) return std::move(**text);
    if (attempt == 3) return std::unexpected(fmt::format("The take's record is not built: {}", session_id));
  }
}

}  // namespace tavrin::storage
