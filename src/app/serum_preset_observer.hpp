// The Serum preset observer's start switch. Preset changes are stored as they arrive; no observer
// thread runs. Start-up calls the routine once, as its last step.
#pragma once

#include <optional>
#include <string_view>

namespace tavrin::serum_preset_observer {

inline constexpr const char* DISABLE_VARIABLE = "TAVRIN_DISABLE_SERUM_OBSERVER";

// Exactly "1" or "true" (case-sensitive, untrimmed) switch the observer off.
bool disabled_by(std::optional<std::string_view> value);

// Logs one Info line when the switch-off variable is set; changes nothing else.
void start_serum_preset_observer();

}  // namespace tavrin::serum_preset_observer
