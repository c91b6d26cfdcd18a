// The take that capture writes into when the program starts: the one left active by the last
// run (unless it went idle), or a new one, restored in memory.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "capture/app_state.hpp"

namespace tavrin {

// Resumes or creates the active take under the storage lock, then makes it the current take
// under the session lock (never both at once). Returns its id.
std::expected<std::optional<std::string>, std::string> resume_current_take(AppState& app);

}  // namespace tavrin
