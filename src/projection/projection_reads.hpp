// Reading a take's projection back for the interface: its set (tracks, devices, parameter
// trees, racks, time signature), its parameter-change history and its MIDI note edits. These
// reads never materialise, and any failing row fails the whole read.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "projection/note_edits.hpp"
#include "projection/parameter_history.hpp"
#include "projection/projected_records.hpp"
#include "projection/time_parts.hpp"
#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

// One `parameters` row as read back.
struct ParamRow {
  std::string id;
  std::string device_id;
  std::optional<std::string> parent_parameter_id;
  std::optional<std::string> name;
  std::optional<double> value;
  std::optional<std::string> display_value;
  std::optional<double> initial_value;
  std::optional<std::string> initial_display_value;
  std::optional<double> default_value;
  std::optional<std::string> unit;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> normalized_value;
  std::optional<bool> is_quantized;
  std::vector<std::string> value_items;
  std::optional<int64_t> automation_state;
  std::optional<int64_t> parameter_state;
  std::optional<bool> is_enabled;
};

// The take's parameter rows grouped by device id, in (chain_index, id) order within a device.
std::expected<std::unordered_map<std::string, std::vector<ParamRow>>, std::string> load_parameters_by_device(
    sqlite::Connection& connection, std::string_view session_id);

// The parameters whose parent is `parent` (none: top level), each with its children. Rows not
// reachable from the top level are left out.
std::vector<schema_projection::ParameterObj> build_param_objs(const std::vector<ParamRow>& rows,
                                                              const std::optional<std::string>& parent);

// How much of the layout: every device's controls and rack, or tracks and devices alone (what the
// Report keeps; building the controls' trees was most of reading a take's layout).
enum class SchemaDetail { Whole, TracksAndDevices };

std::expected<schema_projection::ProjectSchema, std::string> get_project_schema(
    const StorageState& state, std::string_view session_id, SchemaDetail detail = SchemaDetail::Whole);

// Stored changes ordered by time, then by source event (numerically), then by id.
std::expected<std::vector<schema_projection::ParameterChange>, std::string> get_parameter_changes(
    const StorageState& state, std::string_view session_id);

// The same changes in the same order, handed over one at a time, so a long take's need not all be
// held at once.
std::expected<void, std::string> read_parameter_changes(
    const StorageState& state, std::string_view session_id,
    const std::function<void(schema_projection::ParameterChange&&)>& each);

// The same for the changes stamped in one part of the take's time, found on the time index: a
// part bounded on both sides, so that no other take's changes are walked.
std::expected<void, std::string> read_parameter_changes(
    const StorageState& state, std::string_view session_id, const TimePart& part,
    const std::function<void(schema_projection::ParameterChange&&)>& each);

std::expected<std::vector<schema_projection::NoteEdit>, std::string> get_note_edits(const StorageState& state,
                                                                                    std::string_view session_id);

// A stored change as its row reads, its texts viewing the row (valid until the next row is read):
// for a reader that copies only some of them. The fields are those of `ParameterChange`.
struct ParameterChangeRow {
  std::string_view id;
  std::string_view event_type;
  std::optional<std::string_view> parameter_id, track_name, track_id, device_id, als_track_id, als_device_id,
      device_name, parameter_name;
  std::optional<double> before_value, after_value, before_value_percent, after_value_percent;
  std::optional<std::string_view> unit, before_display_value, after_display_value;
  std::optional<bool> is_quantized;
  std::optional<std::string_view> reason;
  std::optional<uint64_t> automation_start_ms;
  std::optional<std::string_view> automation_start_position, automation_end_position, observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  uint64_t changed_at_ms = 0;
};

// The rows `read_parameter_changes` reads (the whole take's when `part` is none), in the same order
// and failing alike.
std::expected<void, std::string> read_parameter_change_rows(const StorageState& state, std::string_view session_id,
                                                           const TimePart* part,
                                                           const std::function<void(const ParameterChangeRow&)>& each);

// The same for the events of one page of the take.
struct EventRange;
std::expected<std::vector<schema_projection::ParameterChange>, std::string> get_parameter_changes_in(
    const StorageState& state, std::string_view session_id, const EventRange& range);
std::expected<void, std::string> read_parameter_changes_in(
    const StorageState& state, std::string_view session_id, const EventRange& range,
    const std::function<void(schema_projection::ParameterChange&&)>& each);
// The query every read of a take's moves runs: the whole take's (`range` and `part` none), a page's or
// a part's, in time order, on ?1 the take and the bounds' numbers as the reads bind them.
std::string parameter_changes_sql(const EventRange* range, const TimePart* part);
// The rows `read_parameter_changes_in` reads.
std::expected<void, std::string> read_parameter_change_rows_in(
    const StorageState& state, std::string_view session_id, const EventRange& range,
    const std::function<void(const ParameterChangeRow&)>& each);
std::expected<std::vector<schema_projection::NoteEdit>, std::string> get_note_edits_in(const StorageState& state,
                                                                                       std::string_view session_id,
                                                                                       const EventRange& range);

}  // namespace tavrin::storage
