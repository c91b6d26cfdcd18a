// The organizer's file steps: nothing is ever overwritten, no original is deleted before its
// copy has been proven identical by size and CRC-32, and every folder made is journaled first.
// Each step returns one text naming the path it failed on and ending with the system's message.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::organize_execute {

class Journal;

inline constexpr const char* LOG_TARGET = "tavrin_studio_lib::organize_execute";

using StepResult = std::expected<void, std::string>;

struct Fingerprint {
  uint64_t bytes = 0;
  uint32_t crc = 0;
  bool operator==(const Fingerprint&) const = default;
};

// Whether the original is deleted right after the copy: then the copy and its folder are
// flushed to the device before the copy counts as done.
enum class AfterCopy { KeepOriginal, DeleteOriginal };

// The hidden sibling a copy is written to before it takes its name: ".<name>.tavrin-partial".
std::filesystem::path partial_copy_path(const std::filesystem::path& target);

// True when the path's metadata can be read (following links).
bool path_exists(const std::filesystem::path& path);

StepResult create_dir(Journal& journal, const std::filesystem::path& folder);
StepResult create_dirs(Journal& journal, const std::filesystem::path& folder);
StepResult prepare_target(const std::filesystem::path& target);
StepResult move_file(const std::filesystem::path& from, const std::filesystem::path& to);
StepResult copy_verified(const std::filesystem::path& from, const std::filesystem::path& to,
                         AfterCopy after = AfterCopy::KeepOriginal);
std::expected<Fingerprint, std::string> fingerprint(const std::filesystem::path& path);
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
