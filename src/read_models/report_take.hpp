// The Report's records of one take: its six reads in one reply, with every event and control
// move cut to the fields the Report reads (payloads only for the event types it asks for), kept
// in memory per take until the take's figures change, so reopening a report or adding to one
// take reads no other take again.
#pragma once

#include <cstddef>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/app_state.hpp"
#include "capture/saved_records.hpp"
#include "capture/take_reader.hpp"
#include "projection/give_way.hpp"
#include "projection/parameter_history.hpp"
#include "projection/projection_reads.hpp"
#include "read_models/take_page.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

// One event as the Report's records carry it, appended to `out`: id, type, timestamp_ms, action_id
// (null when none) and action_cause when set; of the types named (those the Report reads beyond
// their action) also title, is_heartbeat and those of summary, payload, track, track_type, device,
// parameter, clip_name, sample_name, file_path and bpm that are set.
void append_report_event(std::string& out, const SavedSessionEvent& e, const std::vector<std::string>& payload_types);
// One control move with the fields the Report reads that are set, appended to `out`.
void append_report_change(std::string& out, const schema_projection::ParameterChange& c);
void append_report_change(std::string& out, const ParameterChangeRow& c);
// An event row as `append_report_event` writes its event, the whole row read only for the types named.
std::expected<void, std::string> append_report_row(std::string& out, const EventRow& row,
                                                   const std::vector<std::string>& payload_types);

// Texts of recently read takes, least recently used dropped first beyond the byte budget.
class ReportTakeCache {
 public:
  explicit ReportTakeCache(std::size_t budget_bytes) : budget_(budget_bytes) {}
  // The text stored under `key` for the take, if its key is still the same. Texts are shared, never
  // copied: one a read holds stays whole while a later store drops it.
  std::shared_ptr<const std::string> find(const std::string& take, const std::string& key);
  // Keeps `text` (unless it exceeds the whole budget) and hands it back.
  std::shared_ptr<const std::string> store(const std::string& take, std::string key, std::string text);
  std::size_t bytes() const;
  // Every text dropped (those handed out stay whole).
  void clear();

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const std::string> text;
    std::list<std::string>::iterator order;
  };
  mutable std::mutex lock_;
  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // most recent first
};

// The take's reply text: {"session":…,"schema":…,"changes":…,"note_edits":…,"clip_events":…,
// "last":…,"total":…,"moments":…}. "session" is the take's list row with "events", each as
// `append_report_event` writes it, and "changes" the control moves as `append_report_change` does. The events are those
// the take's projection was built from, so each comes with its records; "last" is the last of them
// in (time, id) order (null when none) and "total" how many the projection holds.
//
// `after` a cursor, only what was stored after it comes: those events (the row's counts are theirs),
// their moves, note edits and clip events, with the layout and moments whole; "last" is the cursor
// again when nothing came. A reader that holds the events up to the cursor has them all when its
// count and the reply's add up to "total" (an event stamped behind the cursor or removed makes them
// differ) and the layout is the one it holds; else it reads the take whole.
//
// The take is materialised first; its moments (which the producer adds without new events) are
// always read fresh. Only materialising takes the storage lock; the reads run on the read path. Its
// steps and the read first give `way` to capture. An unknown take fails with the reader's text.
std::expected<std::string, std::string> load_report_take_text(Guarded<StorageState>& storage,
                                                              std::string_view session_id,
                                                              const std::vector<std::string>& payload_types,
                                                              ReportTakeCache& cache, const GiveWay& way,
                                                              std::optional<TakeCursor> after = std::nullopt);

// What a caller that keeps what it makes of a take's records compares, brought up to date first:
// `take` names the take in this library, `key` changes whenever its records may have (its list
// row, its projection mark, the payload types), and `moments` is the moments' list, read fresh
// every time (they change without new events). Materialised and giving way as
// `load_report_take_text`.
struct ReportTakeParts {
  std::string take;
  std::string key;
  std::string moments;
};
std::expected<ReportTakeParts, std::string> load_report_take_parts(Guarded<StorageState>& storage,
                                                                   std::string_view session_id,
                                                                   const std::vector<std::string>& payload_types,
                                                                   const GiveWay& way);

// Each take's key and moments as `load_report_take_parts` gives them, for a caller that
// holds what it made of every take and asks whether it still may: none for a take whose projection
// is not current (a read through `load_report_take_parts` brings it up to date first) or that is
// unknown. Looked at in a few shares at once, each share's takes on one read slot and one
// connection, where reading each take opens several.
std::expected<std::vector<std::optional<ReportTakeParts>>, std::string> current_report_take_keys(
    Guarded<StorageState>& storage, const std::vector<std::string>& session_ids,
    const std::vector<std::string>& payload_types);

}  // namespace tavrin::storage
