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

}  // namespace tavrin
