// The organizer's file steps: nothing is ever overwritten, and no original is deleted before its
// copy has been proven identical by size and CRC-32 and flushed to the device. The caller
// journals each step before making it.
// Each step returns one text naming the path it failed on and ending with the system's message.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::organize_execute {

class FlushGroup;

inline constexpr const char* LOG_TARGET = "tavrin_studio_lib::organize_execute";

using StepResult = std::expected<void, std::string>;

struct Fingerprint {
  uint64_t bytes = 0;
  uint32_t crc = 0;
  bool operator==(const Fingerprint&) const = default;
};

// The hidden sibling a copy or a written set takes shape in before it takes its name:
// ".<name>.tavrin-partial". Derived from the target, so the target's journal line names it too.
std::filesystem::path partial_copy_path(const std::filesystem::path& target);

// True when the path's metadata can be read (following links).
bool path_exists(const std::filesystem::path& path);
// True when the path itself is a symbolic link.
bool is_link(const std::filesystem::path& path);

// The folders among `wanted` and their parents that don't exist yet, each once, parents first.
std::vector<std::filesystem::path> missing_folders(const std::vector<std::filesystem::path>& wanted);
// mkdir of a folder whose line is in the journal; one that is already a folder is fine.
StepResult make_folder(const std::filesystem::path& folder, FlushGroup& group);
StepResult prepare_target(const std::filesystem::path& target);
// The steps that take a FlushGroup note what they leave to flush there (a move between volumes
// leaves its original to be removed after the flush); the others flush before they return.
StepResult move_file(const std::filesystem::path& from, const std::filesystem::path& to, FlushGroup& group);
StepResult move_file(const std::filesystem::path& from, const std::filesystem::path& to);
StepResult copy_verified(const std::filesystem::path& from, const std::filesystem::path& to, FlushGroup& group);
StepResult copy_verified(const std::filesystem::path& from, const std::filesystem::path& to);
// A new link at `to` pointing where the link `from` points.
StepResult copy_link(const std::filesystem::path& from, const std::filesystem::path& to, FlushGroup& group);
// A new file at `to` holding the bytes, written beside it and renamed into place.
StepResult write_new_file(const std::filesystem::path& to, std::string_view bytes, FlushGroup& group);
std::expected<Fingerprint, std::string> fingerprint(const std::filesystem::path& path);
Fingerprint fingerprint_of(std::string_view bytes);
bool same_contents(const std::filesystem::path& a, const std::filesystem::path& b);
StepResult remove_if_present(const std::filesystem::path& path);
// Access and modification times of `from` set on `to`; creation times are not settable here.
StepResult copy_dates(const std::filesystem::path& from, const std::filesystem::path& to);
// copy_dates, logging a warning instead of failing.
void keep_dates(const std::filesystem::path& from, const std::filesystem::path& to);
// Dates the folder after the newest of the sets that exist; logs a warning when it can't.
void date_project_folder(const std::vector<std::filesystem::path>& sets, const std::filesystem::path& folder);
// The regular files directly in the folder whose extension is "als" in any case, unsorted.
std::vector<std::string> sets_in(const std::filesystem::path& folder);

}  // namespace tavrin::organize_execute
