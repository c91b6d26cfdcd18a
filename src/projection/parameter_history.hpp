// A take's parameter-change history: one entry per parameter, automation or mixer move with a
// before and an after value, and the first observed state of every device and parameter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "projection/parsed_snapshot.hpp"

namespace tavrin::schema_projection {

// One stored change event; internal, never written out.
struct ChangeEvent {
  int64_t id = 0;
  std::string event_type;
  uint64_t timestamp_ms = 0;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> parameter_name;
  std::optional<double> parameter_value;
  std::optional<double> previous_parameter_value;
  std::optional<double> parameter_value_percent;
  std::optional<double> previous_parameter_value_percent;
  std::optional<std::string> parameter_display_value;
  std::optional<std::string> previous_parameter_display_value;
  std::optional<bool> parameter_is_quantized;
  std::optional<uint64_t> automation_start_ms;
  std::optional<std::string> automation_start_position;
  std::optional<std::string> automation_end_position;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  std::optional<std::string> als_track_id;
  std::optional<std::string> als_device_id;
};

struct ParameterChange {
  std::string id;
  std::string event_type;
  std::optional<std::string> parameter_id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> device_id;
  std::optional<std::string> als_track_id;   // left out of the JSON when absent
  std::optional<std::string> als_device_id;  // left out of the JSON when absent
  std::optional<std::string> device_name;
  std::optional<std::string> parameter_name;
  std::optional<double> before_value;
  std::optional<double> after_value;
  std::optional<double> before_value_percent;
  std::optional<double> after_value_percent;
  std::optional<std::string> unit;
  std::optional<std::string> before_display_value;
  std::optional<std::string> after_display_value;
  std::optional<bool> is_quantized;
  std::optional<std::string> reason;
  std::optional<uint64_t> automation_start_ms;
  std::optional<std::string> automation_start_position;
  std::optional<std::string> automation_end_position;
  std::optional<std::string> observed_arrangement_position;
  std::optional<double> observed_arrangement_beats;
  uint64_t changed_at_ms = 0;
};

// (track key, device key, parameter name): what a move is matched on.
struct ChangeKey {
  std::string track;
  std::string device;
  std::string parameter;
  bool operator==(const ChangeKey&) const = default;
};

struct ChangeKeyHash {
  std::size_t operator()(const ChangeKey& key) const;
};

using ParameterIndex = std::unordered_map<ChangeKey, std::string, ChangeKeyHash>;

// The event's change key; its `parameter_name` must be present.
ChangeKey change_key_of(const ChangeEvent& event);

// What each key's latest move reported (value, percent, display value), carried to the key's
// next move that reports no before value.
struct ChangeCarry {
  std::unordered_map<ChangeKey, double, ChangeKeyHash> value;
  std::unordered_map<ChangeKey, double, ChangeKeyHash> percent;
  std::unordered_map<ChangeKey, std::string, ChangeKeyHash> display;
};

// A take's moves as plain values between reading and writing: a heavy take has hundreds of
// thousands, and an object with a dozen strings per move costs more to make, move and free than
// the rows cost to write. Texts live in one buffer; what names a control (track, device and
// parameter) is kept once per distinct control, and what a payload told of an automation or the
// arrangement once per move that has it. Only moves with a parameter name are kept. A move is kept
// small: a whole build holds every move of the take, and fresh memory costs more to touch than
// the rows cost to read.
class MoveList {
 public:
  // A text in the buffer; absent when `size` is NO_TEXT.
  struct Text {
    static constexpr uint32_t NO_TEXT = 0xffffffffu;
    uint32_t offset = 0;
    uint32_t size = NO_TEXT;
    bool present() const { return size != NO_TEXT; }
  };
  // What a move names; the same for every move of one control.
  struct Control {
    Text track_name, track_id, device_id, device_name, parameter_name;
    std::optional<std::string> als_track_id;  // from the take's saved links
    std::optional<std::string> als_device_id;
    std::optional<std::string> parameter_id;  // set by resolve_moves
    uint32_t key = 0;                         // set by resolve_moves
  };
  // What a move's payload told of an automation or the arrangement; few moves have one.
  struct Context {
    std::optional<uint64_t> automation_start_ms;
    Text automation_start_position, automation_end_position, observed_arrangement_position;
    std::optional<double> observed_arrangement_beats;
  };
  // A move's numbers, each of them absent or a value.
  enum Real : uint8_t { VALUE, PREVIOUS_VALUE, PERCENT, PREVIOUS_PERCENT, BEFORE_VALUE, BEFORE_PERCENT, REALS };
  struct Move {
    static constexpr uint32_t NO_CONTEXT = 0xffffffffu;
    int64_t id = 0;
    uint64_t timestamp_ms = 0;
    uint32_t control = 0;
    uint32_t context = NO_CONTEXT;  // in `contexts`
    Text display, previous_display;
    Text before_display;  // set by resolve_moves: reported, else carried from the control's move before
    uint8_t type = 0;
    std::optional<bool> is_quantized;

    // VALUE, PREVIOUS_VALUE, PERCENT and PREVIOUS_PERCENT as stored; BEFORE_VALUE and
    // BEFORE_PERCENT set by resolve_moves (reported, else carried).
    std::optional<double> get(Real which) const {
      return present_ >> which & 1u ? std::optional<double>(reals_[which]) : std::nullopt;
    }
    void set(Real which, std::optional<double> value) {
      if (value) {
        reals_[which] = *value;
        present_ = static_cast<uint8_t>(present_ | 1u << which);
      } else {
        present_ = static_cast<uint8_t>(present_ & ~(1u << which));
      }
    }

   private:
    double reals_[REALS]{};
    uint8_t present_ = 0;  // a bit per Real that holds a value
  };

  Text add_text(std::string_view text);
  Text add_text(const std::optional<std::string_view>& text) { return text ? add_text(*text) : Text{}; }
  std::optional<std::string_view> text(Text t) const {
    if (!t.present()) return std::nullopt;
    return std::string_view(texts_).substr(t.offset, t.size);
  }
  // The control naming these, added when new (texts absent when not given).
  uint32_t control(const std::optional<std::string_view>& track_name, const std::optional<std::string_view>& track_id,
                   const std::optional<std::string_view>& device_id,
                   const std::optional<std::string_view>& device_name, std::string_view parameter_name,
                   const std::optional<std::string_view>& als_track_id = std::nullopt,
                   const std::optional<std::string_view>& als_device_id = std::nullopt);
  uint8_t type(std::string_view event_type);
  const std::string& type_name(uint8_t type) const { return types_[type]; }

  // In (time, id) order; sorted (keeping equal moves in place) when they were not.
  void put_in_order();
  // Adds the moves of `later` after these (their controls, contexts and texts taken over).
  void append(const MoveList& later);

  // The move's context; none when its payload told nothing.
  const Context* context_of(const Move& move) const {
    return move.context == Move::NO_CONTEXT ? nullptr : &contexts[move.context];
  }

  std::vector<Move> moves;
  std::vector<Control> controls;
  std::vector<Context> contexts;

 private:
  std::string texts_;
  std::vector<std::string> types_;
  std::unordered_map<std::string, uint32_t> control_of_;  // the control's texts, marked, as one key
  std::string lookup_;
};

// The key a control's moves are matched on.
ChangeKey change_key_of(const MoveList& list, const MoveList::Control& control);

// Resolves moves in order: each one's before values (reported, else what the previous move of its
// change key reported, starting from `carry`), each control's parameter row from `index`. `carry`
// is left as after the last move resolved.
class MoveResolver {
 public:
  MoveResolver(MoveList& list, const ParameterIndex& index, ChangeCarry& carry);
  ~MoveResolver() { finish(); }
  void resolve(MoveList::Move& move);
  // Writes what was carried back into `carry`; done on destruction as well.
  void finish();

 private:
  struct Slot {
    ChangeKey key;
    std::optional<double> value, percent;
    MoveList::Text display;
    bool changed = false;
  };
  MoveList& list_;
  const ParameterIndex& index_;
  ChangeCarry& carry_;
  std::vector<Slot> slots_;
  std::unordered_map<ChangeKey, uint32_t, ChangeKeyHash> slot_of_;
  std::vector<bool> control_ready_;
};

// Resolves every move of the list (see MoveResolver).
void resolve_moves(MoveList& list, const ParameterIndex& index, ChangeCarry& carry);

// One entry per event with a parameter name, in (timestamp, id) order, with before values
// carried from the previous move of the same key when the event reports none.
std::vector<ParameterChange> build_parameter_changes(std::vector<ChangeEvent> events, const ParameterIndex& index);
// The same entries handed one at a time to `on_change`, which may take them over; stops early
// when it returns false. A heavy take's history is written row by row without holding it whole.
void for_each_parameter_change(std::vector<ChangeEvent> events, const ParameterIndex& index,
                               const std::function<bool(ParameterChange&)>& on_change);
// The same continuing from the moves before these events (`carry`, left as after the last one
// handed over), so that later events can be added to a history without reading it again.
void for_each_parameter_change(std::vector<ChangeEvent> events, const ParameterIndex& index, ChangeCarry& carry,
                               const std::function<bool(ParameterChange&)>& on_change);

// The first observed state of every device (on or off) and top-level parameter (value and
// display value), fed snapshot by snapshot, oldest first; the first observation of a key wins.
class FirstObservedStates {
 public:
  void observe(const std::vector<ParsedTrack>& snapshot);
  // Sets the initial values of every element of `tree` that was observed.
  void apply(std::vector<ParsedTrack>& tree) const;

 private:
  struct ParamState {
    std::optional<double> value;
    std::optional<std::string> display_value;
  };
  // Looked up by string views as well as strings.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, bool, KeyHash, std::equal_to<>> device_enabled_;
  std::unordered_map<std::string, ParamState, KeyHash, std::equal_to<>> params_;
};

// The same for the elements of one tree only: it knows which keys it waits for, so the caller
// can stop feeding snapshots once every element has been seen (`complete`). For a take whose
// set kept its devices that is the first snapshot. `apply` gives what FirstObservedStates gives
// after the same snapshots.
class FirstObservedFor {
 public:
  explicit FirstObservedFor(const std::vector<ParsedTrack>& tree);
  void observe(const std::vector<ParsedTrack>& snapshot);
  bool complete() const { return missing_ == 0; }
  void apply(std::vector<ParsedTrack>& tree) const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  struct DeviceSlot {
    bool seen = false;
    bool enabled = true;
  };
  struct ParamSlot {
    bool seen = false;
    std::optional<double> value;
    std::optional<std::string> display_value;
  };
  std::unordered_map<std::string, DeviceSlot, KeyHash, std::equal_to<>> devices_;
  std::unordered_map<std::string, ParamSlot, KeyHash, std::equal_to<>> params_;
  std::size_t missing_ = 0;
};

// Sets the initial values of `tree` to what each device and parameter showed in the first
// snapshot (oldest first) that contained it.
void apply_first_observed_states(std::vector<ParsedTrack>& tree,
                                 const std::vector<std::vector<ParsedTrack>>& snapshots);

nlohmann::ordered_json to_json(const ParameterChange& change);
std::string to_json_text(const std::vector<ParameterChange>& changes);

}  // namespace tavrin::schema_projection
