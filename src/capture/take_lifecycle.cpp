/*
 * Decides which take is current as Live's events arrive, then hands each event that may be stored
 * to the capture queue. An event first updates the connection state (heartbeat time, stop stamp,
 * open set path), which the rotation steps compare with the path the current take is bound to;
 * they end, adopt or start takes before the event gets its take id. The session, connection,
 * storage and memory values sit behind separate mutexes, locked for one step at a time; the only
 * two nested here are storage, then memory. A separate silence check closes the take and leaves a
 * flag that makes the next event start a new one.
 */
#include "capture/take_lifecycle.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "capture/capture_log.hpp"
#include "capture/library_access.hpp"
#include "shell/trace_writer.hpp"

#include "capture/take_links.hpp"
#include "capture/take_reader.hpp"
#include "capture/take_store.hpp"
#include "shell/live_opened.hpp"
#include "core/json_text.hpp"
#include "core/outside_json.hpp"

namespace tavrin::capture_listener {
namespace {

using nlohmann::json;

std::shared_ptr<spdlog::logger> logger() { return capture_listener::target_logger(LOG_TARGET); }

// Logged at error level and kept as the last error; capture goes on.
void report(BridgeMetrics& metrics, std::string text) {
  // Logged before the text is moved into the metrics on the next line; the other order would log a
  // moved-from string.
  logger()->error("{}", text);
  metrics.set_last_error(std::move(text));
}

// Clamped at 0 because the times are unsigned and `then` can be an event's own timestamp, ahead of
// this clock: since(5, 9) is 0, not a huge number that would count as idle.
uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// Types found here get a trace line; the others are still stored. The size must match the list: a
// larger number would pad it with empty names, and an event without a type would match those.
constexpr std::array<std::string_view, 37> TRACED_TYPES = {
    "track_created",       "track_deleted",       "track_name_changed", "tracks_grouped",     "track_ungrouped",
    "return_track_added",  "device_added",        "device_removed",     "device_chain_changed", "parameter_changed",
    "automation_created",  "automation_edited",   "warp_markers_changed", "clip_gain_changed", "clip_pitch_changed",
    "clip_loop_changed",   "volume_changed",      "pan_changed",        "send_changed",       "sample_added",
    "audio_clip_added",    "midi_clip_created",   "audio_clip_recorded", "midi_clip_recorded", "clip_created",
    "clip_notes_changed",  "clip_launched",       "scene_launched",     "scene_created",      "scene_renamed",
    "cue_point_added",     "cue_point_renamed",   "cue_point_moved",    "project_saved",      "live_set_snapshot",
    "session_snapshot",    "tempo_changed"};

// The payload arrives as a string holding JSON text, not as a nested object. A missing payload,
// one that is no string, text that does not parse and JSON that is no object (such as "[1]") give
// nullopt alike.
std::optional<json> payload_object(const json& event) {
  auto found = event.find("payload");
  if (found == event.end() || !found->is_string()) return std::nullopt;
  auto parsed = outside_json::parse_or_discarded(found->get_ref<const std::string&>());
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// A value of another type, such as a number, counts as absent instead of throwing.
std::optional<std::string> string_field(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Called whenever a rotation or a fresh start has obtained its new take, so events of the previous
// one do not linger in the list.
void clear_recent_events(const CaptureHandles& handles) {
  std::lock_guard lock(handles.recent_events->mutex);
  handles.recent_events->value.clear();
}

// A copy that can be out of date once the lock is released. Code that acts on it later either
// checks the state again under the lock or goes through a call that copes with a take already
// closed.
SessionStatus session_status(const CaptureHandles& handles) {
  std::lock_guard lock(handles.session->mutex);
  return handles.session->value.status();
}

// Ends the open take now (an unchanged copy when none is open).
SessionStatus stop_session(const CaptureHandles& handles) {
  std::lock_guard lock(handles.session->mutex);
  auto& state = handles.session->value;
  auto stopped = state.stop();
  return stopped ? *stopped : state.status();
}

// Does nothing for a status without an id or a start time, so a caller that must not go on in that
// case has to check for itself.
void make_current(const CaptureHandles& handles, const SessionStatus& status) {
  if (!status.session_id || !status.started_at_ms) return;
  std::lock_guard lock(handles.session->mutex);
  handles.session->value.restore_active(*status.session_id, *status.started_at_ms, *status.started_at_ms);
}

// Spares a library read per event while a take without a set file is current. One take is
// remembered at a time, so another id reads as unknown, and the answer expires after
// UNANCHORED_RECHECK. The steady clock keeps that wait independent of changes to the system time.
bool known_unanchored(const CaptureHandles& handles, const std::string& take) {
  std::lock_guard lock(handles.memory->mutex);
  const auto& memory = handles.memory->value;
  return memory.unanchored_take == take && std::chrono::steady_clock::now() - memory.checked_at < UNANCHORED_RECHECK;
}

// The path kept here says which set the current take belongs to; auto_rotate takes a difference
// from the open path as a set switch. It has to be set along with each change of take.
void set_take_path(const CaptureHandles& handles, const std::optional<std::string>& path) {
  std::lock_guard lock(handles.connection->mutex);
  handles.connection->value.take_als_path = path;
}

// Splits a long pause into two takes: the idle one is closed as of its last activity and a fresh
// one starts for the set that is open now.
void stale_rotate(const CaptureHandles& handles, uint64_t now) {
  auto& metrics = *handles.metrics;
  // Copied together under one lock so they describe the same moment. They are compared below to
  // decide on the project, and two empty paths compare equal, so an unsaved set that stayed
  // unsaved keeps its project too.
  std::optional<std::string> open, bound;
  {
    std::lock_guard lock(handles.connection->mutex);
    open = handles.connection->value.open_als_path;
    bound = handles.connection->value.take_als_path;
  }
  uint64_t idle = 0;
  {
    std::lock_guard lock(handles.session->mutex);
    const auto& state = handles.session->value;
    if (!state.active || !state.last_activity_ms) return;
    idle = since(now, *state.last_activity_ms);
    // Idle for exactly STALE_TAKE_MS already rotates; one millisecond less does not.
    if (idle <= STALE_TAKE_MS - 1) return;
  }
  SessionStatus ended;
  uint64_t last_activity = 0;
  {
    std::lock_guard lock(handles.session->mutex);
    auto& state = handles.session->value;
    if (!state.active || !state.last_activity_ms) return;  // another thread closed it meanwhile
    last_activity = *state.last_activity_ms;
    // Ended at the last activity, not at `now`, so the idle stretch does not count towards the
    // take's length.
    ended = state.stop_at(last_activity);
  }
  // A placeholder, so the result can be assigned inside the lock's scope and read after it; it is
  // overwritten before anything looks at it.
  std::expected<SessionStatus, std::string> fresh = std::unexpected(std::string());
  {
    // One lock spans reading the project, closing the old take and storing the new one, so no
    // other holder of the storage lock sees the library between these steps. A failed read only
    // costs the new take its project, and a failed close is reported without stopping the start.
    std::lock_guard lock(handles.storage->mutex);
    const auto& storage = handles.storage->value;
    std::optional<std::string> project;
    if (ended.session_id) {
      auto idle_take = storage::saved_session(storage, *ended.session_id);
      if (!idle_take)
        logger()->warn("STALE-ROTATE: could not read the idle take's project -> {}", idle_take.error());
      else if (!*idle_take)
        logger()->warn("STALE-ROTATE: could not read the idle take's project -> Saved session not found: {}",
                       *ended.session_id);
      else
        project = (*idle_take)->project_id;
      if (auto closed = storage::close_abandoned_session(storage, *ended.session_id, ended.started_at_ms, last_activity);
          !closed)
        report(metrics, "STALE-ROTATE: failed to close the idle take -> " + closed.error());
    }
    // The new take stays in the idle take's project only while the same set is open.
    std::optional<std::string> new_project = open == bound ? project : std::nullopt;
    fresh = storage::start_fresh_session_for_open_file(storage, new_project, open);
  }
  // The idle take has already ended in memory, so after a failure no take is current here, and
  // step 15 drops events for as long as that lasts.
  if (!fresh) {
    report(metrics, "STALE-ROTATE: failed to start a fresh take -> " + fresh.error());
    return;
  }
  clear_recent_events(handles);
  make_current(handles, *fresh);
  set_take_path(handles, open);
  shell::trace_line(fmt::format("STALE-ROTATE: closed a take idle for {} ms and started a fresh one -> {}", idle,
                         optional_id(fresh->session_id)));
}

// Brings the current take in line with the open set, trying the least intrusive way first: bind a
// take already stored for this path, let the take adopt a path just saved, and only then switch
// takes.
void auto_rotate(const CaptureHandles& handles) {
  auto& metrics = *handles.metrics;
  std::string path;
  {
    std::lock_guard lock(handles.connection->mutex);
    const auto& link = handles.connection->value;
    // Without an open path there is nothing to switch to; release_unsaved_set handles that case.
    // An empty take path differs from any open path and so goes on to the library look-up.
    if (!link.open_als_path || link.take_als_path == link.open_als_path) return;
    path = *link.open_als_path;
  }
  auto status = session_status(handles);
  if (status.active && status.session_id) {
    const auto& id = *status.session_id;
    // The binding in memory can be missing although the library knows the take's set. If the
    // stored path matches, recording the binding is enough. A failed look-up counts as no match.
    auto stored = look_up_library(*handles.storage,
                                  [&](const StorageState& state) { return storage::session_als_path(state, id); });
    if (stored && *stored == path) {
      set_take_path(handles, path);
      return;
    }
    bool just_saved = false;
    {
      // Tells saving from opening. An unsaved set saved as "A.als" has both its saved and open
      // path at "A.als", so its take may adopt that path. If "B.als" is opened next, the saved
      // path is still "A.als", and the take is rotated instead.
      std::lock_guard lock(handles.connection->mutex);
      just_saved = handles.connection->value.saved_als_path == path;
    }
    if (just_saved) {
      bool adopted = false;
      {
        std::lock_guard lock(handles.storage->mutex);
        const auto& storage = handles.storage->value;
        auto adoption = storage::adopt_session_als_path(storage, id, path);
        if (!adoption) {
          report(metrics, "ADOPT-ON-SAVE: failed to anchor take -> " + adoption.error());
        } else if (*adoption) {
          // Set before filing, so a take that got its path but could not be filed under a project
          // still counts as adopted. When the adoption is refused or fails, control falls through
          // to the rotation below.
          adopted = true;
          if (auto filed = storage::remember_ableton_project(storage, id, std::nullopt, path); !filed)
            report(metrics, "ADOPT-ON-SAVE: failed to file take -> " + filed.error());
        }
      }
      if (adopted) {
        std::lock_guard lock(handles.connection->mutex);
        handles.connection->value.take_als_path = path;
        // Used up by this adoption, so the same save is not offered to a later take.
        handles.connection->value.saved_als_path.reset();
        return;
      }
    }
  }

  // Rotate: the current take ends (or goes, when nothing happened in it) and the open set's take
  // becomes current.
  auto ended = stop_session(handles);
  std::expected<SessionStatus, std::string> activated = std::unexpected(std::string());
  {
    std::lock_guard lock(handles.storage->mutex);
    const auto& storage = handles.storage->value;
    bool remove_ended = false;
    if (ended.session_id) {
      // Only a definite yes marks the take for removal. If the check itself fails, the take is
      // saved as stopped, so an error never deletes one.
      auto empty = storage::is_session_empty_and_unanchored(storage, *ended.session_id);
      if (empty && *empty)
        remove_ended = true;
      else if (auto saved = storage::save_session_stopped(storage, ended); !saved)
        report(metrics, "AUTO-ROTATE: failed to persist previous take -> " + saved.error());
    }
    // The set's take is found first (the empty take has no set, so it is never the one found):
    // the connection's start, stored in the empty take, goes on in it.
    activated = storage::activate_take_for_open_file(storage, std::nullopt, path);
    // A filing failure is reported, but the activated take still becomes current.
    if (activated && activated->session_id)
      if (auto filed = storage::remember_ableton_project(storage, *activated->session_id, std::nullopt, path); !filed)
        report(metrics, "AUTO-ROTATE: failed to file detected take -> " + filed.error());
    // Deleted only after the activation, because the take that carries on is not known earlier. If
    // the activation failed, there is no heir and the entry below maps the removed take to
    // nothing.
    if (remove_ended) {
      std::optional<std::string> heir = activated ? activated->session_id : std::nullopt;
      if (auto deleted = storage::delete_session(storage, *ended.session_id, heir); !deleted) {
        report(metrics, "AUTO-ROTATE: failed to delete empty startup session -> " + deleted.error());
      } else {
        // Recorded under the storage lock, so the worker never writes for the take unaware.
        std::lock_guard remember(handles.memory->mutex);
        // Maps the removed id to its heir, so an event already queued with the old id can be
        // matched to the take that replaced it.
        handles.memory->value.removed_takes[*ended.session_id] = heir;
      }
    }
  }
  if (!activated) {
    report(metrics, "AUTO-ROTATE: failed to activate take for open file -> " + activated.error());
    return;
  }
  clear_recent_events(handles);
  // make_current would quietly ignore such a status, but the path must not be bound or a switch
  // traced for a take that never became current.
  if (!activated->session_id || !activated->started_at_ms) return;
  make_current(handles, *activated);
  set_take_path(handles, path);
  shell::trace_line(fmt::format("AUTO-ROTATE: switched capture to take {} for {}", *activated->session_id, path));
}

// The counterpart of auto_rotate for a set without a file. If "A.als" was open and a heartbeat
// then reports no path, the take bound to "A.als" ends and a take without a path begins, so work
// in the new set does not land in the old one.
void release_unsaved_set(const CaptureHandles& handles) {
  auto& metrics = *handles.metrics;
  bool had_take_path = false;
  {
    std::lock_guard lock(handles.connection->mutex);
    if (handles.connection->value.open_als_path) return;
    had_take_path = handles.connection->value.take_als_path.has_value();
  }
  auto status = session_status(handles);
  if (!status.active) return;
  bool bound = had_take_path;
  // The library is asked only when memory holds no binding and the take was not recently found to
  // have no set.
  if (!bound && status.session_id && !known_unanchored(handles, *status.session_id)) {
    auto stored = look_up_library(*handles.storage, [&](const StorageState& state) {
      return storage::session_als_path(state, *status.session_id);
    });
    bound = stored && stored->has_value();
    // Only a successful answer of "no path" is remembered. A failed look-up releases nothing and
    // is tried again with the next event.
    if (stored && !bound) {
      std::lock_guard lock(handles.memory->mutex);
      handles.memory->value.unanchored_take = *status.session_id;
      handles.memory->value.checked_at = std::chrono::steady_clock::now();
    }
  }
  if (!bound) return;
  SessionStatus ended;
  {
    std::lock_guard lock(handles.session->mutex);
    auto& state = handles.session->value;
    // Checked again because the lock was free during the look-up and another thread may have
    // closed the take.
    if (!state.active) return;
    auto stopped = state.stop();
    ended = stopped ? *stopped : state.status();
  }
  {
    std::lock_guard lock(handles.storage->mutex);
    if (auto saved = storage::save_session_stopped(handles.storage->value, ended); !saved)
      report(metrics, "UNSAVED-SET: failed to persist the anchored take -> " + saved.error());
  }
  // Cleared before the fresh start, so the old binding is gone even if that start fails.
  set_take_path(handles, std::nullopt);
  shell::trace_line(fmt::format("UNSAVED-SET: released take {} because Ableton has no file open", optional_id(ended.session_id)));
  // Has to follow the stop above, since start_fresh_take returns at once while a take is active.
  start_fresh_take(handles, std::nullopt, "UNSAVED-SET");
}

}  // namespace

// Gives the path in the one form used for comparing sets, or nullopt when it names no Live set.
// "Song.als/" becomes "Song.als" and "Song.ALS" is accepted with its case kept, while "/", an
// empty text and "Song.wav" give nullopt.
std::optional<std::string> reported_set_path(std::string_view project_path) {
  auto end = project_path.find_last_not_of('/');
  if (end == std::string_view::npos) return std::nullopt;
  auto path = project_path.substr(0, end + 1);
  if (path.size() < 4) return std::nullopt;
  std::string tail(path.substr(path.size() - 4));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of a non-ASCII name can be where char is signed.
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  if (tail != ".als") return std::nullopt;
  return std::string(path);
}

// For log lines: an id t1 is written as Some("t1"), quoted and escaped, and a missing one as None.
std::string optional_id(const std::optional<std::string>& id) { return id ? fmt::format("Some({:?})", *id) : "None"; }

// Takes one normalized event through the numbered steps, whose order matters: the connection state
// is brought up to date first, the rotations act on it, and only then does the event get its take.
// The message must be a JSON object whose event_type, if present, is a string; nlohmann's value()
// throws otherwise.
void run_take_lifecycle(json message, const CaptureHandles& handles, const EventSender& sender) {
  auto& metrics = *handles.metrics;
  auto owned = std::make_shared<json>(std::move(message));
  // Points at the event as the steps should see it: the shared original at first, the rewritten
  // copy once step 5 has changed the path.
  const json* event = owned.get();
  const std::string type = event->value("event_type", std::string());

  // 1. Trace. The line's text is made by the trace writer's thread, which shares the event from
  // here on: it is not changed again (a change below goes to a copy).
  const bool traced = std::find(TRACED_TYPES.begin(), TRACED_TYPES.end(), type) != TRACED_TYPES.end();
  if (traced) shell::trace_line_ending_in("XXX:EVENT LOGGED [" + type + "] -> ", owned);

  auto payload = payload_object(*event);

  // 2. Live has just opened.
  if (type == "bridge_started" && payload) {
    auto opened = payload->find("ableton_just_opened");
    if (opened != payload->end() && opened->is_boolean() && opened->get<bool>()) shell::notify_ableton_opened();
  }

  // Read once, so the heartbeat, the stop stamp and the idle check of one event use the same time.
  const uint64_t now = storage::now_ms();

  // 3. Heartbeat.
  if (type == "heartbeat") {
    // Hides the parameter of the same name, which has already been moved from.
    auto message = string_field(*event, "title").value_or(DEFAULT_HEARTBEAT_MESSAGE);
    std::optional<std::string> version;
    if (payload) version = string_field(*payload, "bridge_version");
    std::lock_guard lock(handles.connection->mutex);
    auto& link = handles.connection->value;
    link.last_heartbeat_ms = now;
    link.last_message = std::move(message);
    // A heartbeat without a version leaves the last known one in place.
    if (version) link.bridge_version = std::move(version);
  }

  // 4. Bridge stop stamp: set by a stop, cleared by anything else.
  {
    std::lock_guard lock(handles.connection->mutex);
    // close_take_if_ableton_gone picks its waiting time by this stamp, so any later event puts the
    // longer-lived heartbeat measure back in force.
    if (type == "bridge_stopped")
      handles.connection->value.bridge_stopped_at_ms = now;
    else
      handles.connection->value.bridge_stopped_at_ms.reset();
  }

  // 5. Reported path. A set reported with a trailing slash ("Song.als/") is the same set; the
  // event carries the path as it is used from here on, so the take and its project name it alike.
  std::optional<std::string> path;
  // Declared outside the block below because `event` may point into it for the rest of the method.
  std::optional<json> rewritten;
  if (auto reported = string_field(*event, "project_path")) {
    path = reported_set_path(*reported);
    if (path && *path != *reported) {
      rewritten = *event;
      (*rewritten)["project_path"] = *path;
      event = &*rewritten;
    }
  }

  // 6. Open-set report.
  bool reports = false;
  // A heartbeat reports even without a path, which is how an open set with no file clears the open
  // path. A bridge start does the same unless it says the path was unavailable. Other events
  // report only when they carry a path, so one without it never looks like a closed set.
  if (type == "heartbeat") {
    reports = true;
  } else if (type == "bridge_started") {
    bool unavailable = false;
    if (payload) {
      auto available = payload->find("set_path_available");
      unavailable = available != payload->end() && available->is_boolean() && !available->get<bool>();
    }
    reports = !(unavailable && !path);
  } else {
    reports = path.has_value();
  }
  if (reports) {
    std::lock_guard lock(handles.connection->mutex);
    auto& link = handles.connection->value;
    // Noted together with the open path, so when auto_rotate runs for this same event it can see
    // that the path came from a save.
    if (type == "project_saved" && path) link.saved_als_path = path;
    if (link.open_als_path != path) link.open_als_path = path;
  }

  // 7. The open set's tempo and scale.
  {
    std::lock_guard lock(handles.connection->mutex);
    auto& link = handles.connection->value;
    // Runs after step 6, so what it observes goes with the set this event reported, not the one
    // before.
    link.music.observe(*event, link.open_als_path);
  }

  // 8. Nothing is held back: every event is stored as it arrives.

  // 9. RECONNECT.
  std::optional<std::optional<std::string>> reconnect_path;
  {
    // The outer optional says whether a reconnect is due, the inner one is the open path and may
    // be empty. The flag is cleared under the lock, so just one event acts on it; the start waits
    // until after the lock, because set_take_path takes the same mutex.
    std::lock_guard lock(handles.connection->mutex);
    auto& link = handles.connection->value;
    if (link.reconnect_pending) {
      link.reconnect_pending = false;
      reconnect_path = link.open_als_path;
    }
  }
  // Comes before auto_rotate: the fresh take is bound to the open path, so auto_rotate finds
  // nothing to switch and does not reactivate an earlier take of that set.
  if (reconnect_path) start_fresh_take(handles, *reconnect_path, "RECONNECT");

  // 10 to 12. Idle takes, set switches and unsaved sets.
  stale_rotate(handles, now);
  // Acts only with an open path, while release_unsaved_set acts only without one. Heartbeats pass
  // through here as well, so a switch is noticed even when nothing is being edited.
  auto_rotate(handles);
  release_unsaved_set(handles);

  // 13. Heartbeats end here: never stored or forwarded.
  if (type == "heartbeat") return;

  // 14. Record.
  // Texts are taken out of an event nobody else holds, copied from one the trace writer shares.
  auto record = rewritten ? TavrinEvent::deserialize(std::move(*rewritten))
                : traced  ? TavrinEvent::deserialize(*event)
                          : TavrinEvent::deserialize(std::move(*owned));
  // The connection state and the current take have been updated by now even if the event cannot be
  // read as a record.
  if (!record) {
    metrics.malformed_packets.fetch_add(1);
    logger()->warn("FAILED TO PARSE NORMALIZED JSON AS TavrinEvent -> {}", record.error());
    return;
  }

  // 15. Take assignment: the current take, whatever the control surface sent.
  {
    // Read after the rotations, so the event that reveals a switch already belongs to the new
    // take: one naming "B.als" while the take of "A.als" is current is stored with the take for
    // "B.als".
    std::lock_guard lock(handles.session->mutex);
    const auto& state = handles.session->value;
    if (state.active && state.session_id)
      record->session_id = state.session_id;
    else
      record->session_id.reset();
  }
  if (!record->session_id) {
    metrics.session_discarded.fetch_add(1);
    return;
  }

  // 16. Activity only moves forward.
  {
    std::lock_guard lock(handles.session->mutex);
    // Events can arrive out of order. With the last activity at 5000, one stamped 4000 leaves it
    // at 5000; without a last activity, the event's own time is taken.
    auto& state = handles.session->value;
    if (state.active)
      state.last_activity_ms = std::max(state.last_activity_ms.value_or(record->timestamp_ms), record->timestamp_ms);
  }

  // 17. Forward.
  enqueue_event(sender, std::move(*record), metrics);
}

// Starts a take only when none is active, binding it to `als_path` or to no set when that is
// empty. `tag` names the calling step in the log lines.
void start_fresh_take(const CaptureHandles& handles, const std::optional<std::string>& als_path, const std::string& tag) {
  auto& metrics = *handles.metrics;
  if (session_status(handles).active) return;
  std::expected<SessionStatus, std::string> fresh = std::unexpected(std::string());
  {
    std::lock_guard lock(handles.storage->mutex);
    const auto& storage = handles.storage->value;
    fresh = storage::start_fresh_session_for_open_file(storage, std::nullopt, als_path);
    // Only a take with a set file is filed under a project. If that fails, the take is used all
    // the same.
    if (fresh && als_path && fresh->session_id)
      if (auto filed = storage::remember_ableton_project(storage, *fresh->session_id, std::nullopt, als_path); !filed)
        report(metrics, tag + ": failed to file the new take -> " + filed.error());
  }
  if (!fresh) {
    report(metrics, tag + ": failed to start a fresh take -> " + fresh.error());
    return;
  }
  clear_recent_events(handles);
  make_current(handles, *fresh);
  set_take_path(handles, als_path);
  shell::trace_line(tag + ": started take " + optional_id(fresh->session_id));
}

// Ends the take once Live has been silent long enough. It is handed the clock and the listener's
// start time and changes nothing while the port conflict flag is set.
void close_take_if_ableton_gone(const CaptureHandles& handles, uint64_t now_ms, uint64_t listener_started_ms) {
  auto& metrics = *handles.metrics;
  if (metrics.snapshot().capture_port_conflict) return;
  {
    std::lock_guard lock(handles.connection->mutex);
    const auto& link = handles.connection->value;
    // After a reported stop, the wait runs from the stop. Otherwise it runs from the later of the
    // last heartbeat and the listener's start, so with a start at 10000 and no heartbeat yet it
    // counts from 10000, not from 0. Reaching the limit exactly counts as silent.
    bool silent = link.bridge_stopped_at_ms
                      ? since(now_ms, *link.bridge_stopped_at_ms) > SILENCE_AFTER_STOP_MS - 1
                      : since(now_ms, std::max(listener_started_ms, link.last_heartbeat_ms.value_or(0))) > SILENCE_MS - 1;
    if (!silent) return;
  }
  SessionStatus ended;
  uint64_t last_activity = 0;
  {
    std::lock_guard lock(handles.session->mutex);
    auto& state = handles.session->value;
    // Without an active take the connection state is left alone too, and no reconnect is
    // requested.
    if (!state.active || !state.last_activity_ms) return;
    last_activity = *state.last_activity_ms;
    ended = state.stop_at(last_activity);
  }
  if (ended.session_id) {
    std::lock_guard lock(handles.storage->mutex);
    if (auto closed = storage::close_abandoned_session(handles.storage->value, *ended.session_id, ended.started_at_ms,
                                                       last_activity);
        !closed)
      report(metrics, "DISCONNECT: failed to close the take -> " + closed.error());
  }
  {
    std::lock_guard lock(handles.connection->mutex);
    auto& link = handles.connection->value;
    // Forgets the paths of the lost connection, so the next one is judged by what it reports
    // itself.
    link.open_als_path.reset();
    link.take_als_path.reset();
    link.saved_als_path.reset();
    link.bridge_stopped_at_ms.reset();
    // Picked up by step 9 of the next event, heartbeats included, which then starts a fresh take.
    link.reconnect_pending = true;
  }
  shell::trace_line("DISCONNECT: closed take " + optional_id(ended.session_id) + " after Ableton went silent");
}

// Lets a caller refuse work that needs capture while the port conflict flag is set; the error is
// the text to show.
std::expected<void, std::string> ensure_capture_owner(const BridgeMetrics& metrics) {
  if (metrics.snapshot().capture_port_conflict) return std::unexpected(std::string(HISTORY_ONLY_TEXT));
  return {};
}

}  // namespace tavrin::capture_listener
