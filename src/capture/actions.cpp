/*
 * Assigns creative events to actions by stepping a cursor over one take's events in time order. A
 * step first sorts out events that carry no usable change, then joins the open action, returns to
 * a control's recent one or starts a new one, and records the result for the next step.
 * control_key and is_no_op prepare the inputs, so the cursor itself compares no names or values.
 */
#include "capture/actions.hpp"

#include <cmath>

#include "capture/event_catalog.hpp"
#include "core/unicode_text.hpp"

namespace tavrin::actions {

std::optional<ActionAssignment> ActionCursor::step(const ActionInput& input) {
  const int64_t t = input.timestamp_ms;
  latest_ms = latest_ms ? std::max(*latest_ms, t) : t;

  if (input.event_type == "bridge_started") {
    bridge_started_ms = t;
    open_action.reset();
    last_work.clear();
    return std::nullopt;
  }
  if (input.value_unreadable) return std::nullopt;
  if (!event_catalog::is_creative(input.event_type)) return std::nullopt;
  if (input.control_key && input.no_op) return std::nullopt;

  // The gap counts from the action's last event, not its first: events at 0, 150 and 300 share one
  // action, while one 200 ms after the last does not join. The bridge test matters for a cursor
  // loaded from rows, whose open action may predate the start.
  const bool new_action = !open_action || t - open_action->last_ms >= BURST_GAP_MS ||
                          (bridge_started_ms && open_action->last_ms < *bridge_started_ms);

  const LastWork* continuing = nullptr;
  if (input.control_key) {
    auto found = last_work.find(*input.control_key);
    if (found != last_work.end()) {
      const LastWork& work = found->second;
      if (t - work.last_ms <= CONTROL_RETURN_WINDOW_MS &&
          (!bridge_started_ms || work.last_ms >= *bridge_started_ms) && work.cause == CAUSE_UNKNOWN)
        continuing = &work;
    }
  }

  ActionAssignment assignment;
  // A control moved at 1000 and again at 3000, with another control worked at 2000, returns to its
  // first action.
  if (new_action && continuing) {
    assignment = {continuing->action_id, CAUSE_UNKNOWN};
  } else if (new_action) {
    bool set_load = bridge_started_ms && t - *bridge_started_ms < SET_LOAD_WINDOW_MS;
    assignment = {input.event_id, set_load ? CAUSE_SET_LOAD : CAUSE_UNKNOWN};
  } else {
    // Within the gap the open action wins whatever the control, and its cause carries on past the
    // set-load window.
    assignment = {open_action->action_id, open_action->cause};
  }

  LastWork work{assignment.cause, t, assignment.action_id};
  open_action = work;
  if (input.control_key) last_work[*input.control_key] = work;
  return assignment;
}

std::optional<std::string> control_key(std::string_view event_type, std::optional<std::string_view> track_name,
                                       std::optional<std::string_view> device_name,
                                       std::optional<std::string_view> parameter_name) {
  if (event_type == "parameter_changed" || event_type == "volume_changed" || event_type == "pan_changed" ||
      event_type == "send_changed") {
    std::string key(event_type);
    // A missing part still adds its separator, so the parts keep their places and neighbouring
    // names cannot run together.
    for (auto part : {track_name, device_name, parameter_name}) {
      key += KEY_SEPARATOR;
      if (part) key += *part;
    }
    return key;
  }
  if (event_type == "tempo_changed" || event_type == "groove_changed") return std::string(event_type);
  return std::nullopt;
}

bool is_no_op(std::optional<std::string_view> previous_display, std::optional<std::string_view> display,
              std::optional<double> previous_value, std::optional<double> value) {
  // When both display texts exist they decide alone, even if the raw values differ.
  if (previous_display && display) return unicode_text::trim(*previous_display) == unicode_text::trim(*display);
  if (previous_value && value) return std::fabs(*previous_value - *value) < NO_OP_TOLERANCE;
  return false;
}

std::vector<std::optional<ActionAssignment>> derive_actions(const std::vector<ActionInput>& inputs) {
  ActionCursor cursor;
  std::vector<std::optional<ActionAssignment>> outcomes;
  outcomes.reserve(inputs.size());
  for (const auto& input : inputs) outcomes.push_back(cursor.step(input));
  return outcomes;
}

}  // namespace tavrin::actions
