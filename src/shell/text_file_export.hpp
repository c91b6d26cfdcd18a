// Writing the report's text and CSV exports to disk for the interface. Only files the user chose
// in the core's own save dialog during this run may be written, so the command cannot become a
// way for the page to write anywhere.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/dialogs.hpp"

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::report_export {

inline constexpr const char* WRITE_CODE = "EXPORT_WRITE";
inline constexpr const char* WRITE_ACTION = "Saving the file";
inline constexpr const char* NOT_CHOSEN = shell::SAVE_PATH_NOT_CHOSEN;

// True when the save dialog handed this path out during this run.
using SaveGrant = std::function<bool(const std::filesystem::path&)>;

// Creates or truncates the file, writes the text and flushes it to disk; a coded EXPORT_WRITE
// text on failure (a path the dialog never handed out is refused before anything is created).
std::expected<void, std::string> write_text_file(const std::string& path, std::string_view contents,
                                                 const SaveGrant& granted);

// write_text_file
void register_report_export_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::report_export
