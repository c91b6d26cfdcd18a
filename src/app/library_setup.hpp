// Creating the app data folder and opening the library in it: shared by the program's start-up
// and the command-line runner.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "capture/app_state.hpp"

namespace tavrin {

// Creates `app_data` with its parents, creates and migrates the database inside it and
// configures the storage handle. Returns the database path.
std::expected<std::filesystem::path, std::string> open_library(AppState& app, const std::filesystem::path& app_data);

// Checks the take figures against the events on a thread of its own and counts them again when
// they do not add up (the take list answers from them meanwhile, and from the recount on).
void check_take_figures_in_background(AppState& app);

}  // namespace tavrin
