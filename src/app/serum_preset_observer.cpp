/*
 * Reads an environment variable at start-up and logs one line if it disables the observer;
 * otherwise it returns without doing anything.
 */
#include "app/serum_preset_observer.hpp"

#include <cstdlib>

#include "shell/logging.hpp"

namespace tavrin::serum_preset_observer {

// The match is exact: "TRUE", "yes" or an unset variable do not disable.
bool disabled_by(std::optional<std::string_view> value) { return value && (*value == "1" || *value == "true"); }

void start_serum_preset_observer() {
  const char* value = std::getenv(DISABLE_VARIABLE);
  if (!disabled_by(value ? std::optional<std::string_view>(value) : std::nullopt)) return;
  shell::logger("tavrin_studio_lib::serum_preset_observer")
      ->info("Serum preset observer disabled by TAVRIN_DISABLE_SERUM_OBSERVER");
}

}  // namespace tavrin::serum_preset_observer
