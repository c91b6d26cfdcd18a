// Rewriting the file paths inside a Live Set in place: only the values of moved references
// change, every other byte of the set stays as it was; and checking a written set against the
// set it came from.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "organize/organize_plan.hpp"
#include "sets/file_references.hpp"

namespace tavrin::organize_rewrite {

// Where one referenced file goes.
struct Target {
  std::filesystem::path path;  // new absolute location
  std::string relative;        // the same, relative to the project folder, joined with "/"
};

// Keyed by `organize_projects::path_key` of the file's current location.
using TargetMap = std::unordered_map<std::string, Target>;

struct Rewritten {
  std::string text;
  // (index of the reference in document order, the target path), ascending.
  std::vector<std::pair<size_t, std::filesystem::path>> moved;
};

struct Replacement {
  organize_projects::ByteRange range;
  std::string text;
};

// The most a set may inflate to for rewriting; one byte more is refused.
inline constexpr size_t MAX_REWRITE_BYTES = 536'870'912;

// The inflated XML text, strictly UTF-8 (never repaired). It holds the budget for reading sets
// only while it inflates: a rewrite holds the original beside the new text and reads its file
// back, which a held share would wait for. `cap` is the program's 512 MiB; tests
// pass less.
std::expected<std::string, std::string> read_set_for_rewrite(const std::filesystem::path& path,
                                                             size_t cap = MAX_REWRITE_BYTES);

std::expected<TargetMap, std::string> targets_for_project(const organize_plan::PlannedProject& project);

std::expected<Rewritten, std::string> rewrite_set_xml(std::string_view xml, const std::filesystem::path& set_folder,
                                                      const TargetMap& targets);

// XML's five special characters escaped; everything else copied as is.
std::string escape(std::string_view text);

std::string splice(std::string_view old_text, std::vector<Replacement> replacements);

// The slices of the text outside the ranges (always one more than there are ranges).
std::vector<std::string_view> outside(std::string_view text, std::vector<organize_projects::ByteRange> ranges);

// Every problem found between the set before rewriting and the set read back after writing.
std::expected<void, std::vector<std::string>> verify_rewritten(
    std::string_view before, std::string_view after, const std::filesystem::path& new_set_folder,
    const std::vector<std::pair<size_t, std::filesystem::path>>& moved);

// The text gzip-compressed the way sets are written: header 1F 8B 08 00 00000000 00 FF, level 6.
std::expected<std::string, std::string> gzip_set_text(std::string_view text);

// Writes the text gzip-compressed (header 1F 8B 08 00 00000000 00 FF) as a new file; never
// replaces an existing file and leaves no partial file behind on failure.
std::expected<void, std::string> write_set_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tavrin::organize_rewrite
