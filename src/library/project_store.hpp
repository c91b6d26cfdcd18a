// Library projects (`projects`) and the facts of their connected folders
// (`project_folder_metadata`). Projects are archived and restored, never deleted here.
// Callers hold the storage lock; each operation opens and closes its own connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/saved_records.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

inline constexpr const char* PROJECT_NAME_EMPTY = "Project name cannot be empty.";
inline constexpr const char* STOP_CAPTURE_BEFORE_ARCHIVE = "Stop the active capture before archiving this project.";
inline constexpr const char* PROJECT_NOT_ARCHIVED = "This project is not archived.";

// Trims the name and drops its tail of "/", "\" and white space.
std::string clean_display_name(std::string_view name);
// A name or path reported by Live: trimmed; empty or the single character "0" means none.
std::optional<std::string> optional_live_text(std::string_view text);

// Projects with their takes and folder facts, the project of the newest take first.
std::expected<std::vector<SavedProject>, std::string> list_projects(const StorageState& state, bool include_archived);

// Creates a project without a Live name or path; returns its id "project-<ms>".
std::expected<std::string, std::string> create_project(const StorageState& state, std::string_view display_name);
std::expected<void, std::string> rename_project(const StorageState& state, std::string_view project_id,
                                                std::string_view display_name);
// Refused while one of the project's takes is still open.
std::expected<void, std::string> archive_project(const StorageState& state, std::string_view project_id);
// Refused while another active project uses the same Live path.
std::expected<void, std::string> unarchive_project(const StorageState& state, std::string_view project_id);

// One project per (name, folder) whose folder no active project uses yet; returns how many it made.
std::expected<uint64_t, std::string> import_projects(const StorageState& state,
                                                     const std::vector<std::pair<std::string, std::string>>& entries);
// Points the project at another Live name and path and forgets the old folder's facts.
std::expected<void, std::string> set_project_source(const StorageState& state, std::string_view project_id,
                                                    std::string_view ableton_name, std::string_view ableton_path);
std::expected<std::optional<std::string>, std::string> project_ableton_path(const StorageState& state,
                                                                            std::string_view project_id);
std::expected<void, std::string> save_project_folder_metadata(const StorageState& state, std::string_view project_id,
                                                              const ProjectFolderMetadata& facts);

}  // namespace tavrin::storage
