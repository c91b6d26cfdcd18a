#include "projection/materialize.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/als_links.hpp"
#include "capture/take_figures.hpp"
#include "capture/take_reader.hpp"
#include "projection/json_values.hpp"
#include "projection/parameter_history.hpp"
#include "projection/projection_events.hpp"
#include "projection/projection_ids.hpp"
#include "projection/projection_query.hpp"
#include "projection/snapshot_text.hpp"
#include "projection/time_parts.hpp"

namespace tavrin::storage {
namespace {

using schema_projection::ParsedTrack;
using Tree = std::vector<ParsedTrack>;

std::unexpected<std::string> failed(std::string_view what, const std::string& error) {
  return std::unexpected(fmt::format("{}: {}", what, error));
}

bool has_device(const Tree& tree) {
  return std::any_of(tree.begin(), tree.end(), [](const ParsedTrack& t) { return !t.devices.empty(); });
}

// Snapshots are the largest rows of a take, so they are parsed on a few threads while the next
// ones are still being read; results are handed back strictly in the order they were added.
// Text buffers go back to the reader once parsed: fresh memory for tens of megabytes of text
// costs more than the copy into it.
class SnapshotParser {
 public:
  SnapshotParser() = default;
  SnapshotParser(const SnapshotParser&) = delete;
  ~SnapshotParser() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();  // nothing more will be taken
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  static std::size_t workers() { return std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency())); }

  // An empty buffer for the next snapshot's text, with the capacity of an earlier one.
  std::string spare_buffer() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::string buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

  // Queues the next snapshot's text (with spare capacity for the parser, see snapshot_text.hpp).
  void add(std::string payload) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({results_.size(), std::move(payload)});
      results_.emplace_back();
    }
    if (threads_.size() < workers())
      threads_.emplace_back([this] { run(); });
    else
      work_ready_.notify_one();
  }

  std::size_t size() const { return results_.size(); }

  // The parsed tree of snapshot i; none when its payload is not JSON. Waits for it.
  std::optional<Tree> take(std::size_t i) {
    std::unique_lock lock(mutex_);
    result_ready_.wait(lock, [&] { return results_[i].done; });
    return std::move(results_[i].tree);
  }

 private:
  struct Work {
    std::size_t index;
    std::string text;
  };
  struct Result {
    bool done = false;
    std::optional<Tree> tree;
  };

  void run() {
    while (true) {
      Work work;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      auto tree = schema_projection::parse_session_tree_text(work.text);
      {
        std::lock_guard lock(mutex_);
        results_[work.index].tree = std::move(tree);
        results_[work.index].done = true;
        spare_.push_back(std::move(work.text));
      }
      result_ready_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable result_ready_;
  std::deque<Work> queue_;
  std::deque<Result> results_;  // a deque: entries stay put while more are added
  std::vector<std::string> spare_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// Hands the take's usable set snapshots (JSON with at least one track) to `on_tree` in event
// order, or newest first, until it returns false. Most scans stop after a snapshot or two, so
// reading ahead starts small and grows while a scan goes on.
template <class OnTree>
std::expected<void, std::string> scan_snapshots(sqlite::Connection& connection, std::string_view session_id,
                                                int64_t through_id, bool newest_first, OnTree on_tree) {
  // The snapshots are found on the take's type index and put in order there ("+" keeps the
  // planner off the time index and the take's id range, where it would walk every event of a long
  // take); each payload is then read by its id, only as far as the scan goes.
  std::vector<int64_t> ids;
  {
    auto order = ProjectionQuery::prepare(
        connection, fmt::format("SELECT id FROM events WHERE session_id = ?1 AND event_type IN ({}) AND +id <= ?2 "
                                "ORDER BY +timestamp_ms {}, id {}",
                                SNAPSHOT_TYPES_SQL, newest_first ? "DESC" : "ASC", newest_first ? "DESC" : "ASC"));
    if (!order) return failed("Failed to prepare snapshot query", order.error());
    order->bind(1, session_id).bind(2, through_id);
    while (true) {
      auto row = order->step();
      if (!row) return failed("Failed to read snapshots", row.error());
      if (!*row) break;
      auto id = order->i64(0);
      if (!id) return failed("Failed to read snapshots", id.error());
      ids.push_back(*id);
    }
  }
  auto query = ProjectionQuery::prepare(connection, "SELECT payload FROM events WHERE id = ?1");
  if (!query) return failed("Failed to prepare snapshot query", query.error());

  SnapshotParser parser;
  std::size_t read_ahead = 1;
  std::size_t taken = 0;
  bool stopped = false;
  auto take_next = [&] {
    auto tree = parser.take(taken++);
    if (tree && !tree->empty() && !on_tree(std::move(*tree))) stopped = true;
    read_ahead = std::min(read_ahead * 2, SnapshotParser::workers() * 2);
  };

  for (std::size_t next = 0; !stopped && next < ids.size(); ++next) {
    query->reset();
    query->bind(1, ids[next]);
    auto row = query->step();
    if (!row) return failed("Failed to collect snapshots", row.error());
    if (!*row) continue;
    std::string payload = parser.spare_buffer();
    auto present = query->opt_text_into(0, payload, schema_projection::SNAPSHOT_TEXT_PADDING);
    if (!present) return failed("Failed to collect snapshots", present.error());
    if (!*present) continue;
    parser.add(std::move(payload));
    while (!stopped && parser.size() - taken >= read_ahead) take_next();
  }
  while (!stopped && taken < parser.size()) take_next();
  return {};
}

// The stored tree: the last snapshot in which a track has a device, else the last usable one,
// else empty. Found from the newest snapshot backwards, which is usually the first one read.
// Only events up to `through_id` count.
std::expected<Tree, std::string> base_tree(sqlite::Connection& connection, std::string_view session_id,
                                           int64_t through_id) {
  // The scans stop early, yet a snapshot row whose payload is not text fails the rebuild
  // wherever it stands; such a row is looked for first (by type only, without its content).
  {
    auto query = ProjectionQuery::prepare(
        connection, fmt::format("SELECT payload FROM events WHERE session_id = ?1 AND event_type IN ({}) AND "
                                "typeof(payload) NOT IN ('text', 'null') AND +id <= ?2 ORDER BY +timestamp_ms ASC, id "
                                "ASC LIMIT 1",
                                SNAPSHOT_TYPES_SQL));
    if (!query) return failed("Failed to prepare snapshot query", query.error());
    query->bind(1, session_id).bind(2, through_id);
    auto row = query->step();
    if (!row) return failed("Failed to read snapshots", row.error());
    if (*row) {
      std::string payload;
      auto present = query->opt_text_into(0, payload, 0);
      return failed("Failed to collect snapshots", present ? std::string("not text") : present.error());
    }
  }
  std::optional<Tree> newest;
  std::optional<Tree> newest_with_device;
  auto scanned = scan_snapshots(connection, session_id, through_id, true, [&](Tree tree) {
    if (has_device(tree)) {
      newest_with_device = std::move(tree);
      return false;
    }
    if (!newest) newest = std::move(tree);
    return true;
  });
  if (!scanned) return std::unexpected(scanned.error());
  if (newest_with_device) return std::move(*newest_with_device);
  if (newest) return std::move(*newest);
  return Tree{};
}

// The first observed state of every element of the stored tree, from the snapshots in event
// order up to the one where the last of its elements first appears.
std::expected<void, std::string> observe_first_states(sqlite::Connection& connection, std::string_view session_id,
                                                      int64_t through_id, schema_projection::FirstObservedFor& states) {
  if (states.complete()) return {};
  return scan_snapshots(connection, session_id, through_id, false, [&](Tree tree) {
    states.observe(tree);
    return !states.complete();
  });
}

struct JoinOnExit {
  std::thread& thread;
  ~JoinOnExit() {
    if (thread.joinable()) thread.join();
  }
};

void add_candidate(std::vector<std::string>& candidates, const std::string& value) {
  if (std::find(candidates.begin(), candidates.end(), value) == candidates.end()) candidates.push_back(value);
}

std::vector<std::string> candidates_of(const std::map<std::string, std::string>& links,
                                       const std::optional<std::string>& ableton_id,
                                       const std::optional<std::string>& name) {
  std::vector<std::string> out;
  if (ableton_id) {
    if (auto hit = links.find(*ableton_id); hit != links.end()) out.push_back(hit->second);
    if (!ableton_id->empty()) out.push_back(*ableton_id);
  }
  if (name && !name->empty()) add_candidate(out, *name);
  return out;
}

std::optional<std::string> link_of(const std::map<std::string, std::string>& links,
                                   const std::optional<std::string>& live_id) {
  if (!live_id) return std::nullopt;
  auto hit = links.find(*live_id);
  return hit == links.end() ? std::nullopt : std::optional<std::string>(hit->second);
}

std::vector<std::string> track_ids_of(std::string_view session_id, const Tree& tree) {
  std::vector<std::string> ids;
  ids.reserve(tree.size());
  for (std::size_t j = 0; j < tree.size(); ++j) ids.push_back(make_id(session_id, tree[j].ableton_id, j));
  return ids;
}

// Steps 13 and 14: the tracks, then each group named by Live id set to that track's row.
std::expected<void, std::string> insert_tracks(sqlite::Connection& db, std::string_view session_id, const Tree& tree,
                                               const AlsLinks& links, std::vector<std::string>& track_ids) {
  std::map<std::string, std::string> live_id_map;
  track_ids = track_ids_of(session_id, tree);
  {
    auto insert = ProjectionQuery::prepare(
        db,
        "INSERT OR IGNORE INTO tracks (id, session_id, ableton_id, name, number, type, color, group_id, "
        "chain_index, als_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9)");
    if (!insert) return failed("Failed to insert track", insert.error());
    for (std::size_t j = 0; j < tree.size(); ++j) {
      const auto& track = tree[j];
      if (track.ableton_id) live_id_map[*track.ableton_id] = track_ids[j];
      insert->reset();
      insert->bind(1, std::string_view(track_ids[j]))
          .bind(2, session_id)
          .bind(3, track.ableton_id)
          .bind(4, track.name)
          .bind(5, track.number)
          .bind(6, schema_projection::to_string(track.track_type))
          .bind(7, track.color)
          .bind(8, static_cast<int64_t>(j))
          .bind(9, link_of(links.tracks, track.ableton_id));
      if (auto done = insert->execute(); !done) return failed("Failed to insert track", done.error());
    }
  }

  std::optional<ProjectionQuery> update;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto& group = tree[i].group_id;
    if (!group) continue;
    auto hit = live_id_map.find(*group);
    if (hit == live_id_map.end()) continue;
    if (!update) {
      auto prepared = ProjectionQuery::prepare(db, "UPDATE tracks SET group_id = ?1 WHERE id = ?2");
      if (!prepared) return failed("Failed to set track group", prepared.error());
      update.emplace(std::move(*prepared));
    }
    update->reset();
    update->bind(1, std::string_view(hit->second)).bind(2, std::string_view(track_ids[i]));
    if (auto done = update->execute(); !done) return failed("Failed to set track group", done.error());
  }
  return {};
}

// Step 16 over the whole tree: every (track, device, parameter name) a move may name, mapped to
// the parameter's row id; the last parameter stored under a key wins.
schema_projection::ParameterIndex parameter_index(const Tree& tree, const std::vector<std::string>& track_ids,
                                                  const AlsLinks& links) {
  schema_projection::ParameterIndex index;
  for (std::size_t t = 0; t < tree.size(); ++t) {
    const auto& track = tree[t];
    auto track_candidates = candidates_of(links.tracks, track.ableton_id, track.name);
    for (std::size_t k = 0; k < track.devices.size(); ++k) {
      const auto& device = track.devices[k];
      if (!device.name) continue;
      std::string device_id = make_child_id(track_ids[t], "d", device.ableton_id, k);
      auto device_candidates = candidates_of(links.devices, device.ableton_id, device.name);
      for (std::size_t p = 0; p < device.parameters.size(); ++p) {
        const auto& param = device.parameters[p];
        if (!param.name) continue;
        std::string param_id = make_child_id(device_id, "p", param.ableton_id, p);
        for (const auto& track_key : track_candidates)
          for (const auto& device_key : device_candidates)
            index.insert_or_assign(schema_projection::ChangeKey{track_key, device_key, *param.name}, param_id);
      }
    }
  }
  return index;
}

// The newest move written to a take's history, in (time, event id) order.
struct MoveMark {
  uint64_t changed_at_ms = 0;
  int64_t event_id = 0;
  auto operator<=>(const MoveMark&) const = default;
};

// Stamps each control of the moves with its saved links (which their change keys follow).
void stamp_links(schema_projection::MoveList& moves, const AlsLinks& links) {
  auto owned = [](std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  for (auto& control : moves.controls) {
    control.als_track_id = link_of(links.tracks, owned(moves.text(control.track_id)));
    control.als_device_id = link_of(links.devices, owned(moves.text(control.device_id)));
  }
}

// Stamps the moves' links, then resolves them in order from `carry` (left as after the last of
// them); `last` becomes the newest move written, theirs or the one before.
void settle_moves(schema_projection::MoveList& moves, const schema_projection::ParameterIndex& index,
                  const AlsLinks& links, schema_projection::ChangeCarry& carry, std::optional<MoveMark>& last) {
  stamp_links(moves, links);
  schema_projection::resolve_moves(moves, index, carry);
  if (moves.moves.empty()) return;
  const MoveMark newest{moves.moves.back().timestamp_ms, moves.moves.back().id};
  if (!last || *last < newest) last = newest;
}

// The values a move's row carries to the next move of its change key that reports no previous
// one: its value, percent and display value.
enum Carried : std::size_t { CARRIED_VALUE, CARRIED_PERCENT, CARRIED_DISPLAY, CARRIED_KINDS };

bool reports(const schema_projection::MoveList::Move& m, Carried kind) {
  using schema_projection::MoveList;
  switch (kind) {
    case CARRIED_VALUE: return m.get(MoveList::VALUE).has_value();
    case CARRIED_PERCENT: return m.get(MoveList::PERCENT).has_value();
    default: return m.display.present();
  }
}

bool reports_previous(const schema_projection::MoveList::Move& m, Carried kind) {
  using schema_projection::MoveList;
  switch (kind) {
    case CARRIED_VALUE: return m.get(MoveList::PREVIOUS_VALUE).has_value();
    case CARRIED_PERCENT: return m.get(MoveList::PREVIOUS_PERCENT).has_value();
    default: return m.previous_display.present();
  }
}

// What the written moves of one change key hold, for a later move stamped before some of them:
// the newest of them, and for each carried value the newest that reports it and the newest that
// takes it from the move before (reports no previous one).
struct KeyMarks {
  MoveMark newest;
  std::array<std::optional<MoveMark>, CARRIED_KINDS> reporting;
  std::array<std::optional<MoveMark>, CARRIED_KINDS> taking;
};
using KeyMarksMap = std::unordered_map<schema_projection::ChangeKey, KeyMarks, schema_projection::ChangeKeyHash>;

void raise(std::optional<MoveMark>& mark, const MoveMark& to) {
  if (!mark || *mark < to) mark = to;
}

// Adds resolved (link-stamped) moves to the marks of their keys.
void note_written(const schema_projection::MoveList& moves, KeyMarksMap& marks) {
  std::vector<KeyMarks*> of_control(moves.controls.size(), nullptr);
  for (const auto& m : moves.moves) {
    KeyMarks*& key = of_control[m.control];
    if (!key) {
      auto [hit, added] = marks.try_emplace(change_key_of(moves, moves.controls[m.control]));
      key = &hit->second;
    }
    const MoveMark at{m.timestamp_ms, m.id};
    if (key->newest < at) key->newest = at;
    for (std::size_t k = 0; k < CARRIED_KINDS; ++k) {
      if (reports(m, Carried(k))) raise(key->reporting[k], at);
      if (!reports_previous(m, Carried(k))) raise(key->taking[k], at);
    }
  }
}

// Steps 17 and 18: the resolved moves [begin, end) of the list written as history rows.
std::expected<void, std::string> insert_changes(sqlite::Connection& db, std::string_view session_id,
                                                const schema_projection::MoveList& list, std::size_t begin,
                                                std::size_t end) {
  using schema_projection::MoveList;
  auto insert = ProjectionQuery::prepare(db,
      "INSERT INTO parameter_changes (id, session_id, event_type, parameter_id, track_name, track_id, device_id, "
      "device_name, parameter_name, before_value, after_value, before_value_percent, after_value_percent, unit, "
      "before_display_value, after_display_value, is_quantized, reason, automation_start_ms, "
      "automation_start_position, automation_end_position, observed_arrangement_position, "
      "observed_arrangement_beats, changed_at_ms, source_event_id, als_track_id, als_device_id) VALUES (?1, ?2, "
      "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, NULL, ?14, ?15, ?16, NULL, ?17, ?18, ?19, ?20, ?21, ?22, "
      "?23, ?24, ?25)");
  if (!insert) return failed("Failed to prepare parameter_changes insert", insert.error());
  // The list's texts stay put while its rows are written.
  insert->borrow_texts();
  auto clamped = [](uint64_t ms) {
    return static_cast<int64_t>(std::min<uint64_t>(ms, std::numeric_limits<int64_t>::max()));
  };
  // Bindings stay from row to row: the take's is bound once, a control's names when the control
  // changes (a knob turned over and over writes rows of one control), an absent value only when
  // the row before had one; the rest on every row.
  std::array<bool, 26> unset{};
  unset.fill(true);  // a prepared statement's parameters start out NULL
  auto value = [&](int index, const auto& v) {
    if (!v) {
      if (!unset[index]) insert->bind_null(index);
      unset[index] = true;
      return;
    }
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<std::string_view>>)
      insert->bind(index, *v);
    else
      insert->bind(index, v);
    unset[index] = false;
  };
  auto text = [&](int index, MoveList::Text t) { value(index, list.text(t)); };
  static const MoveList::Context NO_CONTEXT;
  char id[32];
  insert->bind(2, session_id);
  uint32_t bound_control = std::numeric_limits<uint32_t>::max();
  int bound_type = -1;
  for (std::size_t i = begin; i < end; ++i) {
    const auto& m = list.moves[i];
    auto written = fmt::format_to_n(id, sizeof id, "pc::{}", m.id);
    insert->rewind();
    insert->bind(1, std::string_view(id, written.size));
    if (m.type != bound_type) {
      insert->bind(3, list.type_name(m.type));
      bound_type = m.type;
    }
    if (m.control != bound_control) {
      const auto& control = list.controls[m.control];
      value(4, control.parameter_id);
      text(5, control.track_name);
      text(6, control.track_id);
      text(7, control.device_id);
      text(8, control.device_name);
      text(9, control.parameter_name);
      value(24, control.als_track_id);
      value(25, control.als_device_id);
      bound_control = m.control;
    }
    value(10, m.get(MoveList::BEFORE_VALUE));
    value(11, m.get(MoveList::VALUE));
    value(12, m.get(MoveList::BEFORE_PERCENT));
    value(13, m.get(MoveList::PERCENT));
    text(14, m.before_display);
    text(15, m.display);
    value(16, m.is_quantized);
    const MoveList::Context* context = list.context_of(m);
    const MoveList::Context& told = context ? *context : NO_CONTEXT;
    value(17, told.automation_start_ms ? std::optional<int64_t>(clamped(*told.automation_start_ms)) : std::nullopt);
    text(18, told.automation_start_position);
    text(19, told.automation_end_position);
    text(20, told.observed_arrangement_position);
    value(21, told.observed_arrangement_beats);
    insert->bind(22, clamped(m.timestamp_ms)).bind(23, m.id);
    if (auto done = insert->execute(); !done) return failed("Failed to insert parameter change", done.error());
  }
  return {};
}

// Step 15: the devices of every track with their parameters and one level of children, a track
// at a time from `next_track` on while `budget` (rows) lasts; both are left as after the last track.
std::expected<void, std::string> insert_devices(sqlite::Connection& db, std::string_view session_id, const Tree& tree,
                                                const AlsLinks& links, const std::vector<std::string>& track_ids,
                                                std::size_t& next_track, int64_t& budget) {
  auto device_insert = ProjectionQuery::prepare(
      db,
      "INSERT OR IGNORE INTO devices (id, session_id, track_id, ableton_id, name, role, vendor, plugin_format, "
      "preset_name, class_name, chain_index, enabled, initial_enabled, host_parameter_count, rack_json, als_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, NULL, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!device_insert) return failed("Failed to insert device", device_insert.error());
  auto param_insert = ProjectionQuery::prepare(
      db,
      "INSERT OR IGNORE INTO parameters (id, session_id, device_id, parent_parameter_id, name, value, "
      "display_value, initial_value, initial_display_value, default_value, unit, min, max, normalized_value, "
      "is_quantized, value_items, automation_state, parameter_state, is_enabled, chain_index) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)");
  if (!param_insert) return failed("Failed to insert parameter", param_insert.error());

  for (; next_track < tree.size() && budget > 0; ++next_track) {
    const auto& track = tree[next_track];
    const std::string& track_id = track_ids[next_track];
    for (std::size_t k = 0; k < track.devices.size(); ++k) {
      const auto& device = track.devices[k];
      budget -= 1 + static_cast<int64_t>(device.parameters.size());
      for (const auto& param : device.parameters) budget -= static_cast<int64_t>(param.children.size());
      std::string device_id = make_child_id(track_id, "d", device.ableton_id, k);
      std::optional<std::string> rack_json;
      if (device.rack) rack_json = schema_projection::write_rack_json(*device.rack);
      device_insert->reset();
      device_insert->bind(1, std::string_view(device_id))
          .bind(2, session_id)
          .bind(3, std::string_view(track_id))
          .bind(4, device.ableton_id)
          .bind(5, device.name)
          .bind(6, schema_projection::to_string(device.role))
          .bind(7, device.preset_name)
          .bind(8, device.class_name)
          .bind(9, static_cast<int64_t>(k))
          .bind(10, static_cast<int64_t>(device.enabled ? 1 : 0))
          .bind(11, static_cast<int64_t>(device.initial_enabled ? 1 : 0))
          .bind(12, static_cast<int64_t>(
                        std::min<uint64_t>(device.host_parameter_count, std::numeric_limits<int64_t>::max())))
          .bind(13, rack_json)
          .bind(14, link_of(links.devices, device.ableton_id));
      if (auto done = device_insert->execute(); !done) return failed("Failed to insert device", done.error());

      for (std::size_t p = 0; p < device.parameters.size(); ++p) {
        const auto& param = device.parameters[p];
        std::string param_id = make_child_id(device_id, "p", param.ableton_id, p);
        if (auto done = insert_parameter(*param_insert, session_id, device_id, std::nullopt, param_id, param,
                                         static_cast<int64_t>(p));
            !done)
          return done;
        std::optional<std::string> parent = param_id;
        for (std::size_t n = 0; n < param.children.size(); ++n) {
          if (auto done = insert_parameter(*param_insert, session_id, device_id, parent, make_nested_id(param_id, n),
                                           param.children[n], static_cast<int64_t>(n));
              !done)
            return done;
        }
      }
    }
  }
  return {};
}

// The stored state row of a take's projection: the events it was built from and when.
struct BuiltState {
  EventWatermark events;
  int64_t built_at_ms = 0;
  int64_t generation = 0;  // the take's projection reset it was built after
  bool operator==(const BuiltState&) const = default;
};

std::expected<std::optional<BuiltState>, std::string> built_state(sqlite::Connection& db,
                                                                   std::string_view session_id) {
  auto query = ProjectionQuery::prepare(
      db, "SELECT event_count, max_event_id, built_at_ms, reset_generation FROM schema_projection_state WHERE "
          "session_id = ?1");
  if (!query) return failed("Failed to read projection state", query.error());
  query->bind(1, session_id);
  auto row = query->step();
  if (!row) return failed("Failed to read projection state", row.error());
  if (!*row) return std::optional<BuiltState>();
  auto count = query->i64(0);
  auto max_id = query->i64(1);
  auto built_at = query->i64(2);
  auto generation = query->i64(3);
  if (!count || !max_id || !built_at || !generation)
    return failed("Failed to read projection state", !count      ? count.error()
                                                     : !max_id   ? max_id.error()
                                                     : !built_at ? built_at.error()
                                                                 : generation.error());
  return BuiltState{{*count, *max_id}, *built_at, *generation};
}

// The take's current projection reset (0: never reset).
std::expected<int64_t, std::string> reset_generation(sqlite::Connection& db, std::string_view session_id) {
  auto query = ProjectionQuery::prepare(
      db, "SELECT COALESCE((SELECT generation FROM projection_resets WHERE session_id = ?1), 0)");
  if (!query) return failed("Failed to read projection resets", query.error());
  query->bind(1, session_id);
  auto row = query->step();
  if (!row) return failed("Failed to read projection resets", row.error());
  if (!*row) return 0;
  auto generation = query->i64(0);
  if (!generation) return failed("Failed to read projection resets", generation.error());
  return *generation;
}

// What a take's last build resolved moves against and carried between them, kept in memory so
// that the moves stored since can be appended without reading the take again. It belongs to the
// build whose stored state row it names; any other row (a rebuild elsewhere, links changed, the
// program restarted) means the take is built again.
struct BuildBase {
  BuiltState built;
  bool tree_from_events = false;  // no usable set snapshot: the tree came from single-track events
  std::optional<MoveMark> last_move;
  schema_projection::ParameterIndex index;
  AlsLinks links;
  schema_projection::ChangeCarry carry;
  // The written moves of each change key, when known (not for a base read back from stored rows,
  // which do not tell what a move reported): without them a move stamped before one already
  // written means a whole build.
  std::optional<KeyMarksMap> written;
  // The newest watermark an append step found whole (every event up to it stored, none of the
  // layout after the build), when ahead of `built`: the next step checks only what came after it.
  std::optional<EventWatermark> checked;
};

// A whole build read from one snapshot of the take, to be written a bounded step at a time: the
// old rows cleared, the tracks, the devices, then the moves in (time, id) order, carrying values
// from one step to the next as one pass does. The first step removes the state row and the last
// writes it, so a projection without one is never taken for complete, and a build cut short (a
// crash, a failed step) leaves a take that its next read builds again.
struct BuildPlan {
  std::unique_ptr<BuildBase> base;  // `built` names the events read; carry and last move grow step by step
  Tree tree;                        // with the first observed states
  std::vector<std::string> track_ids;
  schema_projection::MoveList moves;  // in (time, id) order, resolved
  bool begun = false;                                 // a step was committed
  std::size_t cleared_tables = 0;
  bool tracks_written = false;
  std::size_t next_track = 0;  // devices written before it
  std::size_t next_move = 0;
  // The newest watermark a step found the read events still whole at: the next step counts only
  // what was stored after it.
  std::optional<EventWatermark> checked;
};

const EventWatermark& read_from(const BuildBase& base) { return base.built.events; }
const EventWatermark& read_from(const BuildPlan& plan) { return plan.base->built.events; }

// What was kept in memory for the takes used last (a few: an open take and the takes read
// beside it), one entry per take.
template <class Entry, std::size_t KEPT>
class KeptPerTake {
 public:
  // The take's entry, taken out while it is used; none when there is none.
  std::unique_ptr<Entry> take(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto hit = find(key);
    if (hit == entries_.end()) return nullptr;
    auto entry = std::move(hit->second);
    entries_.erase(hit);
    return entry;
  }

  bool holds(const std::string& key) {
    std::lock_guard lock(mutex_);
    return find(key) != entries_.end();
  }

  // Replaces what was kept for the take, unless that was read from later events (kept while this
  // one was read on the read path or written).
  void keep(std::string key, std::unique_ptr<Entry> entry) {
    std::lock_guard lock(mutex_);
    if (auto kept = find(key); kept != entries_.end()) {
      if (read_from(*kept->second).max_event_id > read_from(*entry).max_event_id) return;
      entries_.erase(kept);
    }
    entries_.emplace_front(std::move(key), std::move(entry));
    if (entries_.size() > KEPT) entries_.pop_back();
  }

 private:
  using Entries = std::deque<std::pair<std::string, std::unique_ptr<Entry>>>;
  typename Entries::iterator find(const std::string& key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
  }
  std::mutex mutex_;
  Entries entries_;
};

KeptPerTake<BuildBase, 8>& build_bases() {
  static KeptPerTake<BuildBase, 8> bases;
  return bases;
}

// A plan holds the take's moves: only builds under way are kept, those of the stepping callers'
// turns and one of a caller that holds the lock throughout.
KeptPerTake<BuildPlan, WHOLE_BUILDS_AT_ONCE + 1>& build_plans() {
  static KeptPerTake<BuildPlan, WHOLE_BUILDS_AT_ONCE + 1> plans;
  return plans;
}

std::string base_key(const StorageState& state, std::string_view session_id) {
  return fmt::format("{}\n{}", state.db_path ? state.db_path->string() : std::string(), session_id);
}

// The events that decide the stored tree (and the initial values): any of them stored since the
// last build means a rebuild.
std::string layout_types_sql(bool tree_from_events) {
  return tree_from_events
             ? fmt::format("{}, 'selected_track_focus_snapshot', 'selected_track_snapshot', 'track_created'",
                           SNAPSHOT_TYPES_SQL)
             : std::string(SNAPSHOT_TYPES_SQL);
}

struct EventsSince {
  int64_t count = 0;
  int64_t layout = 0;  // of them events of the layout
};

// The events stored after event id `after_id` up to `through_id` (the watermark the caller read).
// The bound matters: each count is a read of its own, so while capture stores, events that came
// after the watermark would be counted against it and look like removed ones (a whole build, over
// and over during a stream). They are counted on the take's index alone and the layout's among
// them found on its type index: reading the rows of every event since would cost a step of a
// growing take all it grew by since the build, while capture waits.
std::expected<EventsSince, std::string> events_since(sqlite::Connection& db, std::string_view session_id,
                                                     int64_t after_id, int64_t through_id, bool tree_from_events) {
  EventsSince since;
  for (auto [sql, into] :
       {std::pair{std::string("SELECT COUNT(*) FROM events WHERE session_id = ?1 AND id > ?2 AND id <= ?3"),
                  &since.count},
        std::pair{fmt::format("SELECT COUNT(*) FROM events WHERE session_id = ?1 AND event_type IN "
                              "({}) AND +id > ?2 AND +id <= ?3",
                              layout_types_sql(tree_from_events)),
                  &since.layout}}) {
    auto query = ProjectionQuery::prepare(db, sql);
    if (!query) return failed("Failed to read new events", query.error());
    query->bind(1, session_id).bind(2, after_id).bind(3, through_id);
    auto row = query->step();
    if (!row) return failed("Failed to read new events", row.error());
    if (!*row) continue;
    auto count = query->i64(0);
    if (!count) return failed("Failed to read new events", count.error());
    *into = *count;
  }
  return since;
}

// The watermark after the first `events` events stored after `after_id` (by id).
std::expected<EventWatermark, std::string> watermark_after(sqlite::Connection& db, std::string_view session_id,
                                                           const EventWatermark& built, int64_t events) {
  auto query = ProjectionQuery::prepare(
      db, "SELECT id FROM events WHERE session_id = ?1 AND id > ?2 ORDER BY id LIMIT 1 OFFSET ?3");
  if (!query) return failed("Failed to read new events", query.error());
  query->bind(1, session_id).bind(2, built.max_event_id).bind(3, events - 1);
  auto row = query->step();
  if (!row) return failed("Failed to read new events", row.error());
  if (!*row) return failed("Failed to read new events", "fewer events than counted");
  auto id = query->i64(0);
  if (!id) return failed("Failed to read new events", id.error());
  return EventWatermark{built.event_count + events, *id};
}

// A carried value a written move sets after every move of a batch that reports it: appending
// the batch must leave it as the written moves left it.
struct KeptCarry {
  schema_projection::ChangeKey key;
  Carried kind;
};

// Whether appending these moves (stamped with their links, in order) to the written ones gives
// the rows a build from scratch would give, and with them the values carried on. A key whose
// moves here all come after its written ones is appended as ever. For a key with a move stamped
// before one already written, from that move on (written moves and these alike), for each
// carried value: either none reports it, so each takes it from what the moves before them all
// left, or every one reports its previous value, so none takes it from another. Anything else
// (a written row whose before value would come from a move here, or a move here whose before
// value would come from a later written row) means a whole build: none.
std::optional<std::vector<KeptCarry>> appendable(const schema_projection::MoveList& moves, const KeyMarksMap& written) {
  struct Batch {
    MoveMark first;
    std::array<bool, CARRIED_KINDS> reporting{}, taking{};
    std::array<std::optional<MoveMark>, CARRIED_KINDS> last_reporting;
  };
  std::unordered_map<schema_projection::ChangeKey, Batch, schema_projection::ChangeKeyHash> batches;
  std::vector<Batch*> of_control(moves.controls.size(), nullptr);
  for (const auto& m : moves.moves) {
    const MoveMark at{m.timestamp_ms, m.id};
    Batch*& batch = of_control[m.control];
    if (!batch) batch = &batches.try_emplace(change_key_of(moves, moves.controls[m.control]), Batch{at}).first->second;
    for (std::size_t k = 0; k < CARRIED_KINDS; ++k) {
      if (reports(m, Carried(k))) {
        batch->reporting[k] = true;
        raise(batch->last_reporting[k], at);
      }
      if (!reports_previous(m, Carried(k))) batch->taking[k] = true;
    }
  }
  std::vector<KeptCarry> kept;
  for (const auto& [key, batch] : batches) {
    auto hit = written.find(key);
    if (hit == written.end() || hit->second.newest < batch.first) continue;
    const KeyMarks& marks = hit->second;
    for (std::size_t k = 0; k < CARRIED_KINDS; ++k) {
      const bool later_reporting = marks.reporting[k] && batch.first < *marks.reporting[k];
      const bool later_taking = marks.taking[k] && batch.first < *marks.taking[k];
      const bool none_reports = !later_reporting && !batch.reporting[k];
      const bool none_takes = !later_taking && !batch.taking[k];
      if (!none_reports && !none_takes) return std::nullopt;
      if (later_reporting && batch.last_reporting[k] && *batch.last_reporting[k] < *marks.reporting[k])
        kept.push_back({key, Carried(k)});
    }
  }
  return kept;
}

// Appends the moves stored since the base's build (at most `step_events` events of them: the rest
// is left for the next step) and records the new state; false when the take must be built again
// instead: events of the layout arrived, events were removed, or a move is stamped before one
// already written and appending it would not give the rows of a build from scratch (appendable).
std::expected<bool, std::string> append_new_events(sqlite::Connection& db, std::string_view session_id,
                                                   EventWatermark now, BuildBase& base, int64_t step_events) {
  // Counted from where the last step's check ended, not from the build: a take far behind is
  // caught up a bounded step at a time, and counting its whole backlog again at every step made
  // the catch-up grow with the square of the backlog. Events removed at or below that mark show
  // as fewer events than counted after it, as they would after the build.
  const EventWatermark from = base.checked.value_or(base.built.events);
  auto added = events_since(db, session_id, from.max_event_id, now.max_event_id, base.tree_from_events);
  if (!added) return std::unexpected(added.error());
  if (added->count != now.event_count - from.event_count || added->layout > 0) return false;
  const EventWatermark checked = now;
  if (now.event_count - base.built.events.event_count > step_events) {
    auto step_end = watermark_after(db, session_id, base.built.events, step_events);
    if (!step_end) return std::unexpected(step_end.error());
    now = *step_end;
  }
  auto moves = collect_moves(db, session_id, base.built.events.max_event_id, now.max_event_id);
  if (!moves) return std::unexpected(moves.error());
  // The first move in (time, id) order; ids only grow, so the time decides. Replayed or late
  // stamps put moves before written ones of the same control all through a stream.
  std::vector<std::pair<KeptCarry, std::variant<std::monostate, double, std::string>>> kept;
  if (!moves->moves.empty() && base.last_move &&
      MoveMark{moves->moves.front().timestamp_ms, moves->moves.front().id} < *base.last_move) {
    if (!base.written) return false;
    stamp_links(*moves, base.links);
    auto fits = appendable(*moves, *base.written);
    if (!fits) return false;
    for (auto& carried : *fits) {
      auto& [which, was] = kept.emplace_back(std::move(carried), std::monostate{});
      auto& carry = base.carry;
      if (which.kind == CARRIED_DISPLAY) {
        if (auto hit = carry.display.find(which.key); hit != carry.display.end()) was = hit->second;
      } else {
        auto& values = which.kind == CARRIED_VALUE ? carry.value : carry.percent;
        if (auto hit = values.find(which.key); hit != values.end()) was = hit->second;
      }
    }
  }

  // The carried values change in place: should the transaction fail, the caller drops the base
  // (the take is built again), so nothing needs keeping.
  settle_moves(*moves, base.index, base.links, base.carry, base.last_move);
  for (auto& [which, was] : kept) {
    auto& carry = base.carry;
    if (which.kind == CARRIED_DISPLAY) {
      if (auto* text = std::get_if<std::string>(&was)) carry.display[which.key] = std::move(*text);
      else carry.display.erase(which.key);
      continue;
    }
    auto& values = which.kind == CARRIED_VALUE ? carry.value : carry.percent;
    if (auto* number = std::get_if<double>(&was)) values[which.key] = *number;
    else values.erase(which.key);
  }
  if (base.written) note_written(*moves, *base.written);
  const int64_t built_at = static_cast<int64_t>(now_ms());
  auto begun = sqlite::Transaction::begin(db);
  if (!begun) return failed("Failed to start schema materialization", begun.error());
  if (auto done = insert_changes(db, session_id, *moves, 0, moves->moves.size()); !done)
    return std::unexpected(done.error());
  {
    auto record = ProjectionQuery::prepare(
        db, "UPDATE schema_projection_state SET event_count = ?2, max_event_id = ?3, built_at_ms = ?4 "
            "WHERE session_id = ?1");
    if (!record) return failed("Failed to record projection state", record.error());
    record->bind(1, session_id).bind(2, now.event_count).bind(3, now.max_event_id).bind(4, built_at);
    if (auto done = record->execute(); !done) return failed("Failed to record projection state", done.error());
  }
  if (auto done = begun->commit(); !done) return failed("Failed to commit schema materialization", done.error());
  base.built = BuiltState{now, built_at, base.built.generation};
  base.checked = checked;
  return true;
}

// Brings the stored projection up to date by appending, when the take's last build in this
// program is the stored one and only what it can append arrived; false when nothing was done.
std::expected<bool, std::string> try_append(const StorageState& state, sqlite::Connection& db,
                                            std::string_view session_id, const EventWatermark& now,
                                            int64_t step_events) {
  const std::string key = base_key(state, session_id);
  auto base = build_bases().take(key);
  if (!base) return false;
  auto stored = built_state(db, session_id);
  if (!stored) return std::unexpected(stored.error());
  // The same events with a stale projection (tracks removed outside the program) need a build.
  if (!*stored || !(**stored == base->built) || now == base->built.events ||
      now.max_event_id < base->built.events.max_event_id)
    return false;
  auto appended = append_new_events(db, session_id, now, *base, step_events);
  if (appended && *appended) build_bases().keep(key, std::move(base));
  return appended;
}

struct JoinAllOnExit {
  std::vector<std::thread>& threads;
  ~JoinAllOnExit() {
    for (auto& thread : threads)
      if (thread.joinable()) thread.join();
  }
};

// Reads the whole build of the take from the events up to `events` (what `db` reads). Nothing is
// written, so on the read path it costs the storage lock nothing. The older snapshots (for initial
// values) and the moves are read on connections of their own beside this one; failures are
// reported in the order of the steps, whichever reading finished first.
std::expected<std::unique_ptr<BuildPlan>, std::string> read_build_plan(const StorageState& state,
                                                                       sqlite::Connection& db,
                                                                       std::string_view session_id,
                                                                       const EventWatermark& events) {
  auto plan = std::make_unique<BuildPlan>();
  plan->base = std::make_unique<BuildBase>();
  BuildBase& base = *plan->base;
  base.built.events = events;
  auto generation = reset_generation(db, session_id);
  if (!generation) return std::unexpected(generation.error());
  base.built.generation = *generation;
  auto tree = base_tree(db, session_id, events.max_event_id);
  if (!tree) return std::unexpected(tree.error());
  plan->tree = std::move(*tree);

  // The observing thread's connection, closed after it.
  std::optional<sqlite::Connection> observer_db;
  std::optional<schema_projection::FirstObservedFor> first_states;
  if (!plan->tree.empty()) first_states.emplace(plan->tree);
  std::expected<void, std::string> observed;
  std::thread observer;
  JoinOnExit join_observer{observer};
  if (first_states && !first_states->complete()) {
    observer = std::thread([&] {
      auto reader = state.open_connection();
      if (!reader) {
        observed = std::unexpected(reader.error());
        return;
      }
      observer_db.emplace(std::move(*reader));
      observed = observe_first_states(*observer_db, session_id, events.max_event_id, *first_states);
    });
  }
  // A long take's moves are read in parts of its time at once, each on a connection of its own:
  // reading them is most of the reading.
  auto times = take_time_parts(db, session_id, events.event_count);
  if (!times) return std::unexpected(times.error());
  const std::size_t parts = times->size();
  const auto at_most = static_cast<std::size_t>(std::max<int64_t>(events.event_count, 0));
  // Connections of the reading threads, closed after them.
  std::vector<std::optional<sqlite::Connection>> part_dbs(parts);
  std::vector<std::expected<schema_projection::MoveList, std::string>> part_moves(parts,
                                                                                 std::unexpected(std::string()));
  std::vector<std::thread> move_readers;
  JoinAllOnExit join_move_readers{move_readers};
  move_readers.reserve(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    move_readers.emplace_back([&, i] {
      auto reader = state.open_connection();
      if (!reader) {
        part_moves[i] = std::unexpected(reader.error());
        return;
      }
      part_dbs[i].emplace(std::move(*reader));
      // The first part makes room for the whole take, so that the later ones are added to it
      // without moving it (untouched room costs nothing).
      part_moves[i] = collect_moves(*part_dbs[i], session_id, 0, events.max_event_id,
                                    i == 0 ? at_most : at_most / parts + 1, (*times)[i]);
    });
  }

  std::expected<void, std::string> own = [&]() -> std::expected<void, std::string> {
    if (plan->tree.empty()) {
      base.tree_from_events = true;
      auto fallback = build_tree_from_events(db, session_id);
      if (!fallback) return std::unexpected(fallback.error());
      plan->tree = std::move(*fallback);
    }
    auto links = load_als_links(db, session_id);
    if (!links) return std::unexpected(links.error());
    base.links = std::move(*links);
    return {};
  }();
  if (observer.joinable()) observer.join();
  for (auto& reader : move_readers) reader.join();
  if (!observed) return std::unexpected(observed.error());
  if (!own) return std::unexpected(own.error());
  for (const auto& part : part_moves)
    if (!part) return std::unexpected(part.error());
  auto& moves = part_moves.front();
  if (parts > 1) {
    for (std::size_t i = 1; i < parts; ++i) {
      moves->append(*part_moves[i]);
      part_moves[i] = schema_projection::MoveList{};  // its memory goes back before the next is added
    }
    moves->put_in_order();  // times below zero count as zero
  }

  if (first_states) first_states->apply(plan->tree);
  plan->track_ids = track_ids_of(session_id, plan->tree);
  base.index = parameter_index(plan->tree, plan->track_ids, base.links);
  // Each move's before values and parameter row are settled here on the read path: a step only
  // writes rows, and the carried values are those after the last move once the build is done.
  settle_moves(*moves, base.index, base.links, base.carry, base.last_move);
  base.written.emplace();
  note_written(*moves, *base.written);
  plan->moves = std::move(*moves);
  return plan;
}

// The stored events the plan was read from are all still there (none removed since). Counted
// from where the last step's check ended, not from the read: while capture stores, counting all
// that came since the read at every step made a whole build grow with the square of what arrived
// meanwhile. An event removed at or below that mark shows as fewer events than counted after it,
// so the plan goes stale even when the event came after the read; a build again is still right.
std::expected<bool, std::string> plan_still_holds(sqlite::Connection& db, std::string_view session_id,
                                                  const EventWatermark& now, BuildPlan& plan) {
  const EventWatermark from = plan.checked.value_or(read_from(plan));
  if (now.max_event_id < from.max_event_id) return false;
  auto added = events_since(db, session_id, from.max_event_id, now.max_event_id, false);
  if (!added) return std::unexpected(added.error());
  if (now.event_count - added->count != from.event_count) return false;
  plan.checked = now;
  return true;
}

enum class PlanStep { Partway, Finished, Stale };

// Writes the next rows of the plan in one transaction: up to `budget` rows cleared or written
// (a track's devices, like a move, are never split), the state row with the last of them.
std::expected<PlanStep, std::string> write_plan_step(sqlite::Connection& db, std::string_view session_id,
                                                     const EventWatermark& now, BuildPlan& plan, int64_t budget) {
  auto stored = built_state(db, session_id);
  if (!stored) return std::unexpected(stored.error());
  // A state row that came back while the plan was under way is another build's.
  if (plan.begun && *stored) return PlanStep::Stale;
  auto holds = plan_still_holds(db, session_id, now, plan);
  if (!holds) return std::unexpected(holds.error());
  if (!*holds) return PlanStep::Stale;

  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return failed("Failed to start schema materialization", transaction.error());
  auto unrecord = ProjectionQuery::prepare(db, "DELETE FROM schema_projection_state WHERE session_id = ?1");
  if (!unrecord) return failed("Failed to record projection state", unrecord.error());
  unrecord->bind(1, session_id);
  if (auto done = unrecord->execute(); !done) return failed("Failed to record projection state", done.error());

  static constexpr const char* TABLES[] = {"parameter_changes", "parameters", "devices", "tracks"};
  for (; plan.cleared_tables < std::size(TABLES) && budget > 0; ++plan.cleared_tables) {
    const char* table = TABLES[plan.cleared_tables];
    // The table name comes from the fixed list above, never from input.
    auto clear = ProjectionQuery::prepare(
        db, fmt::format("DELETE FROM {0} WHERE rowid IN (SELECT rowid FROM {0} WHERE session_id = ?1 LIMIT ?2)", table));
    if (!clear) return std::unexpected(fmt::format("Failed to clear {}: {}", table, clear.error()));
    clear->bind(1, session_id).bind(2, budget);
    if (auto done = clear->execute(); !done)
      return std::unexpected(fmt::format("Failed to clear {}: {}", table, done.error()));
    const int64_t removed = db.changes();
    budget -= removed;
    if (budget <= 0) break;  // the table may hold more
  }
  BuildBase& base = *plan.base;
  if (budget > 0 && !plan.tracks_written) {
    std::vector<std::string> track_ids;
    if (auto done = insert_tracks(db, session_id, plan.tree, base.links, track_ids); !done)
      return std::unexpected(done.error());
    budget -= static_cast<int64_t>(plan.tree.size());
    plan.tracks_written = true;
  }
  if (budget > 0 && plan.tracks_written && plan.next_track < plan.tree.size())
    if (auto done = insert_devices(db, session_id, plan.tree, base.links, plan.track_ids, plan.next_track, budget);
        !done)
      return std::unexpected(done.error());

  std::size_t next_move = plan.next_move;
  const std::size_t move_count = plan.moves.moves.size();
  if (budget > 0 && plan.next_track == plan.tree.size() && next_move < move_count) {
    const std::size_t end =
        next_move + static_cast<std::size_t>(std::min<int64_t>(budget, static_cast<int64_t>(move_count - next_move)));
    if (auto done = insert_changes(db, session_id, plan.moves, next_move, end); !done)
      return std::unexpected(done.error());
    next_move = end;
  }

  const bool finished = plan.cleared_tables == std::size(TABLES) && plan.tracks_written &&
                        plan.next_track == plan.tree.size() && next_move == move_count;
  if (finished) {
    // Links saved since the plan was read would stamp its rows differently.
    auto links = load_als_links(db, session_id);
    if (!links) return std::unexpected(links.error());
    if (links->tracks != base.links.tracks || links->devices != base.links.devices) return PlanStep::Stale;
    base.built.built_at_ms = static_cast<int64_t>(now_ms());
    auto record = ProjectionQuery::prepare(
        db,
        "INSERT INTO schema_projection_state (session_id, event_count, max_event_id, built_at_ms, track_count, "
        "reset_generation) VALUES (?1, ?2, ?3, ?4, (SELECT COUNT(*) FROM tracks WHERE session_id = ?1), ?5)");
    if (!record) return failed("Failed to record projection state", record.error());
    record->bind(1, session_id)
        .bind(2, base.built.events.event_count)
        .bind(3, base.built.events.max_event_id)
        .bind(4, base.built.built_at_ms)
        .bind(5, base.built.generation);
    if (auto done = record->execute(); !done) return failed("Failed to record projection state", done.error());
  }
  if (auto done = transaction->commit(); !done) return failed("Failed to commit schema materialization", done.error());
  plan.begun = true;
  plan.next_move = next_move;
  return finished ? PlanStep::Finished : PlanStep::Partway;
}

}  // namespace

std::expected<EventWatermark, std::string> session_event_watermark(sqlite::Connection& connection,
                                                                   std::string_view session_id) {
  // The count and the newest id come from rows that triggers keep in the same transaction as every
  // write: counting the events themselves reads an index entry per event (tens of milliseconds
  // for a long take), every time a reader asks whether the projection is current. A take whose
  // rows are missing while it has events is counted.
  auto query = ProjectionQuery::prepare(
      connection,
      "SELECT COALESCE((SELECT event_count FROM take_figures WHERE session_id = ?1), "
      "(SELECT COUNT(*) FROM events WHERE session_id = ?1)), " + newest_event_id_sql("?1"));
  if (!query) return failed("Failed to read session watermark", query.error());
  query->bind(1, session_id);
  auto row = query->step();
  if (!row) return failed("Failed to read session watermark", row.error());
  if (!*row) return failed("Failed to read session watermark", "Query returned no rows");
  auto count = query->i64(0);
  auto max_id = query->i64(1);
  if (!count) return failed("Failed to read session watermark", count.error());
  if (!max_id) return failed("Failed to read session watermark", max_id.error());
  return EventWatermark{*count, *max_id};
}

std::expected<bool, std::string> projection_is_current(sqlite::Connection& connection, std::string_view session_id,
                                                       const EventWatermark& current) {
  auto query = ProjectionQuery::prepare(
      connection,
      "SELECT event_count, max_event_id, track_count, (SELECT COUNT(*) FROM tracks WHERE session_id = ?1), "
      "reset_generation = COALESCE((SELECT generation FROM projection_resets WHERE session_id = ?1), 0) "
      "FROM schema_projection_state WHERE session_id = ?1");
  if (!query) return failed("Failed to read projection state", query.error());
  query->bind(1, session_id);
  auto row = query->step();
  if (!row) return failed("Failed to read projection state", row.error());
  if (!*row) return false;
  auto count = query->i64(0);
  auto max_id = query->i64(1);
  auto built_tracks = query->opt_i64(2);
  auto tracks = query->i64(3);
  auto not_reset = query->i64(4);
  if (!not_reset) return failed("Failed to read projection state", not_reset.error());
  if (!count) return failed("Failed to read projection state", count.error());
  if (!max_id) return failed("Failed to read projection state", max_id.error());
  if (!built_tracks) return failed("Failed to read projection state", built_tracks.error());
  if (!tracks) return failed("Failed to read projection state", tracks.error());
  return state_is_current({EventWatermark{*count, *max_id}, *built_tracks, *tracks, !*not_reset}, current);
}

bool state_is_current(const StoredProjectionState& state, const EventWatermark& current) {
  if (state.reset) return false;  // a command reset it: built again from the start
  if (!(state.built == current)) return false;
  // A build that found no track is as current as any other: the same events would give the
  // same empty result, so the take is not parsed again until its events change. Tracks that
  // vanished since the build (removed outside the program) are built again. A state written
  // before builds kept their track count is trusted while it has tracks.
  if (state.built_tracks) return *state.built_tracks == state.tracks;
  return state.tracks > 0;
}

std::expected<void, std::string> insert_parameter(ProjectionQuery& insert, std::string_view session_id,
                                                  std::string_view device_id,
                                                  const std::optional<std::string>& parent_parameter_id,
                                                  std::string_view parameter_id,
                                                  const schema_projection::ParsedParam& p, int64_t chain_index) {
  nlohmann::json items = p.value_items;
  insert.reset();
  insert.bind(1, parameter_id)
      .bind(2, session_id)
      .bind(3, device_id)
      .bind(4, parent_parameter_id)
      .bind(5, p.name)
      .bind(6, p.value)
      .bind(7, p.display_value)
      .bind(8, p.initial_value)
      .bind(9, p.initial_display_value)
      .bind(10, p.default_value)
      .bind(11, p.min)
      .bind(12, p.max)
      .bind(13, p.normalized_value)
      .bind(14, p.is_quantized)
      .bind(15, schema_projection::values::dump_compact(items))
      .bind(16, p.automation_state)
      .bind(17, p.parameter_state)
      .bind(18, p.is_enabled)
      .bind(19, chain_index);
  if (auto done = insert.execute(); !done) return failed("Failed to insert parameter", done.error());
  return {};
}

std::expected<void, std::string> materialize_session_schema(const StorageState& state, std::string_view session_id) {
  // The caller holds the lock throughout: the build is read here and written in one step, so a
  // failure leaves the earlier projection as it was. A step that still needs reading (an append
  // refused, a plan gone stale) is read again; each such turn follows a change of the take.
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto newest = session_event_watermark(*connection, session_id);
  if (!newest) return std::unexpected(newest.error());
  for (int turn = 0; turn < 4; ++turn) {
    if (auto ready = prepare_projection_steps(state, session_id); !ready) return ready;
    auto step = materialize_session_schema_step(state, session_id, std::numeric_limits<int64_t>::max());
    if (!step) return std::unexpected(step.error());
    if (!step->needs_reading && step->through_id >= newest->max_event_id) return {};
  }
  return std::unexpected(fmt::format("The take kept changing while its record was built: {}", session_id));
}

std::expected<MaterializeStep, std::string> materialize_session_schema_step(const StorageState& state,
                                                                            std::string_view session_id,
                                                                            int64_t step_events) {
  auto connection = state.for_deriving().open_connection();
  if (!connection) return std::unexpected(connection.error());
  return materialize_session_schema_step(state, *connection, session_id, step_events);
}

std::expected<MaterializeStep, std::string> materialize_session_schema_step(const StorageState& state,
                                                                            sqlite::Connection& db,
                                                                            std::string_view session_id,
                                                                            int64_t step_events) {
  // Steps of this program follow one another, each reading the stored projection and the plan in
  // memory and writing after them as one (the derived file's writer alone would not keep a plan
  // from another's step of the same take). The capture writer never takes this lock.
  static std::mutex steps;
  const std::lock_guard one_step(steps);
  const std::string key = base_key(state, session_id);
  step_events = std::max<int64_t>(1, step_events);

  auto watermark = session_event_watermark(db, session_id);
  if (!watermark) return std::unexpected(watermark.error());
  auto current = projection_is_current(db, session_id, *watermark);
  if (!current) return std::unexpected(current.error());
  if (*current) {
    build_plans().take(key);  // whatever it was read from, the stored projection is current
    return MaterializeStep{watermark->max_event_id};
  }

  // A whole build under way goes on; a failed step drops it (its next read begins it again).
  if (auto plan = build_plans().take(key)) {
    if (!plan->begun) build_bases().take(key);  // the rows it resolved against go now
    auto step = write_plan_step(db, session_id, *watermark, *plan, step_events);
    if (!step) return std::unexpected(step.error());
    switch (*step) {
      case PlanStep::Finished: {
        const int64_t through = read_from(*plan).max_event_id;
        build_bases().keep(key, std::move(plan->base));
        return MaterializeStep{through};
      }
      case PlanStep::Partway:
        build_plans().keep(key, std::move(plan));
        return MaterializeStep{.building = true};
      case PlanStep::Stale:
        return MaterializeStep{0, true};
    }
  }

  // A take that grew only by moves since its last build here gets them appended: the cost
  // follows what was added, not the take.
  auto appended = try_append(state, db, session_id, *watermark, step_events);
  if (!appended) return std::unexpected(appended.error());
  if (*appended) {
    auto built = built_state(db, session_id);
    if (!built) return std::unexpected(built.error());
    return MaterializeStep{*built ? (*built)->events.max_event_id : watermark->max_event_id};
  }

  // Anything else is a whole build, read first on the read path. The state row goes now, so that
  // the reading plans a build rather than an append again.
  auto unrecord = ProjectionQuery::prepare(db, "DELETE FROM schema_projection_state WHERE session_id = ?1");
  if (!unrecord) return failed("Failed to record projection state", unrecord.error());
  unrecord->bind(1, session_id);
  if (auto done = unrecord->execute(); !done) return failed("Failed to record projection state", done.error());
  return MaterializeStep{0, true};
}

std::expected<void, std::string> prepare_projection_steps(const StorageState& state, std::string_view session_id) {
  const std::string key = base_key(state, session_id);
  if (build_plans().holds(key)) return {};  // a build under way goes on
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto& db = *connection;
  auto watermark = session_event_watermark(db, session_id);
  if (!watermark) return std::unexpected(watermark.error());
  auto current = projection_is_current(db, session_id, *watermark);
  if (!current) return std::unexpected(current.error());
  if (*current) return {};
  auto plan_build = [&]() -> std::expected<void, std::string> {
    auto plan = read_build_plan(state, db, session_id, *watermark);
    if (!plan) return std::unexpected(plan.error());
    build_plans().keep(key, std::move(*plan));
    return {};
  };

  auto stored = built_state(db, session_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return plan_build();  // never built, or a build under way elsewhere
  auto generation = reset_generation(db, session_id);
  if (!generation) return std::unexpected(generation.error());
  if ((*stored)->generation != *generation) return plan_build();
  auto added = events_since(db, session_id, (*stored)->events.max_event_id, watermark->max_event_id, false);
  if (!added) return std::unexpected(added.error());
  // Removed events, or a set snapshot since the build, mean a whole build.
  if (added->count != watermark->event_count - (*stored)->events.event_count || added->layout > 0)
    return plan_build();
  if (auto kept = build_bases().take(key)) {
    const bool at_hand = kept->built == **stored;
    build_bases().keep(key, std::move(kept));
    if (at_hand) return {};
  }

  // What the stored build resolved moves against.
  auto base = std::make_unique<BuildBase>();
  base->built = **stored;
  auto tree = base_tree(db, session_id, base->built.events.max_event_id);
  if (!tree) return std::unexpected(tree.error());
  if (tree->empty()) {
    // Without a set snapshot, track events since the build change the tree too.
    auto since = events_since(db, session_id, base->built.events.max_event_id, watermark->max_event_id, true);
    if (!since) return std::unexpected(since.error());
    if (since->layout > 0) return plan_build();
    base->tree_from_events = true;
    tree = build_tree_from_events(db, session_id);
    if (!tree) return std::unexpected(tree.error());
  }
  auto links = load_als_links(db, session_id);
  if (!links) return std::unexpected(links.error());
  base->links = std::move(*links);
  base->index = parameter_index(*tree, track_ids_of(session_id, *tree), base->links);

  // The carried values are what each key's stored moves reported last.
  auto& carry = base->carry;
  auto scanned = for_each_row(
      db,
      "SELECT track_id, track_name, device_id, device_name, parameter_name, als_track_id, als_device_id, "
      "after_value, after_value_percent, after_display_value, changed_at_ms, source_event_id FROM parameter_changes "
      "WHERE session_id = ?1 ORDER BY changed_at_ms ASC, source_event_id ASC, id ASC",
      session_id, "Failed to prepare parameter_changes query", "Failed to read parameter_changes",
      "Failed to collect parameter_changes", [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
        schema_projection::ChangeEvent move;
        auto read = [&]() -> std::expected<void, std::string> {
          auto texts = {&move.track_id, &move.track_name, &move.device_id, &move.device_name, &move.parameter_name,
                        &move.als_track_id, &move.als_device_id};
          int column = 0;
          for (auto* field : texts) {
            auto value = row.opt_text(column++);
            if (!value) return std::unexpected(value.error());
            *field = std::move(*value);
          }
          return {};
        }();
        if (!read) return read;
        auto value = row.opt_f64(7);
        auto percent = row.opt_f64(8);
        auto display = row.opt_text(9);
        auto at = row.i64(10);
        auto source = row.opt_i64(11);
        if (!value) return std::unexpected(value.error());
        if (!percent) return std::unexpected(percent.error());
        if (!display) return std::unexpected(display.error());
        if (!at) return std::unexpected(at.error());
        if (!source) return std::unexpected(source.error());
        if (!move.parameter_name) return {};
        const auto change_key = schema_projection::change_key_of(move);
        if (*value) carry.value[change_key] = **value;
        if (*percent) carry.percent[change_key] = **percent;
        if (*display) carry.display[change_key] = std::move(**display);
        base->last_move = MoveMark{static_cast<uint64_t>(std::max<int64_t>(*at, 0)), source->value_or(0)};
        return {};
      });
  if (!scanned) return std::unexpected(scanned.error());
  build_bases().keep(key, std::move(base));
  return {};
}

}  // namespace tavrin::storage
