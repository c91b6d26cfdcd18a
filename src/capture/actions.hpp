// Action grouping: one gesture in Live (a knob turn, a fader drag, a typed tempo) arrives as a
// burst of events; every stored creative event gets the action it belongs to. The rules are a
// small state machine stepped over one take's events in time order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::actions {

inline constexpr int64_t BURST_GAP_MS = 200;
inline constexpr int64_t CONTROL_RETURN_WINDOW_MS = 5'000;
inline constexpr int64_t SET_LOAD_WINDOW_MS = 5'000;
inline constexpr int64_t CURSOR_LOOK_BACK_MS = 5'000;
inline constexpr double NO_OP_TOLERANCE = 1e-9;
inline constexpr char KEY_SEPARATOR = '\x1f';

inline constexpr const char* CAUSE_SET_LOAD = "set_load";
inline constexpr const char* CAUSE_UNKNOWN = "unknown";

struct LastWork {
  std::string cause;
  int64_t last_ms = 0;
  int64_t action_id = 0;
};

struct ActionInput {
  std::optional<std::string> control_key;
  std::string event_type;
  int64_t event_id = 0;
  int64_t timestamp_ms = 0;
  bool value_unreadable = false;
  bool no_op = false;
};

struct ActionAssignment {
  int64_t action_id = 0;
  std::string cause;

  bool operator==(const ActionAssignment&) const = default;
};

struct ActionCursor {
  std::optional<int64_t> bridge_started_ms;
  std::optional<int64_t> latest_ms;
  std::map<std::string, LastWork> last_work;
  std::optional<LastWork> open_action;

  // Advances the cursor by one event; the action it joins or starts, or none.
  std::optional<ActionAssignment> step(const ActionInput& input);
};

// The key of the control an event moved, for event types that move one control.
std::optional<std::string> control_key(std::string_view event_type, std::optional<std::string_view> track_name,
                                       std::optional<std::string_view> device_name,
                                       std::optional<std::string_view> parameter_name);

// True when the event changed nothing: equal display texts (trimmed), else equal values.
bool is_no_op(std::optional<std::string_view> previous_display, std::optional<std::string_view> display,
              std::optional<double> previous_value, std::optional<double> value);

// A fresh cursor stepped over the inputs in order; one outcome per input.
std::vector<std::optional<ActionAssignment>> derive_actions(const std::vector<ActionInput>& inputs);

}  // namespace tavrin::actions
