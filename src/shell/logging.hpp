// One logging facade for the whole program: a logger per target ("tavrin_studio_lib",
// "tavrin_studio_lib::capture_listener", ...), Info by default and Debug for the program's own
// targets, written to standard output and to a size-limited log file, with local-time stamps.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace tavrin::shell {

inline constexpr size_t LOG_FILE_MAX_BYTES = 1'000'000;
inline constexpr const char* LOG_FILE_NAME = "tavrin-studio.log";
inline constexpr std::string_view OWN_TARGET = "tavrin_studio_lib";

// Sends every logger to standard output and to LOG_FILE_NAME in `log_dir` (created when missing).
// Before this runs (command-line runner, tests) loggers write to standard error.
std::expected<void, std::string> init_logging(const std::filesystem::path& log_dir);

// The logger of a target, created on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target = OWN_TARGET);

// Debug for "tavrin_studio_lib" and every target below it, Info for the rest.
spdlog::level::level_enum level_for(std::string_view target);

// Writes buffered records out (before the process ends); waits a bounded while for standard output.
void flush_logs();

}  // namespace tavrin::shell
