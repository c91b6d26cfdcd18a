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
#include "sets/set_text.hpp"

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

// The inflated XML text, strictly UTF-8 (never repaired), holding its share of the program's
// budget for reading sets until it is freed: hold one at a time (a rewrite compresses as it
// splices, and a written set is checked against `SetBefore`, never against the original text).
// `cap` is the program's 512 MiB; tests pass less.
std::expected<als::SetText, std::string> read_set_for_rewrite(const std::filesystem::path& path,
                                                              size_t cap = MAX_REWRITE_BYTES);

std::expected<TargetMap, std::string> targets_for_project(const organize_plan::PlannedProject& project);

std::expected<Rewritten, std::string> rewrite_set_xml(std::string_view xml, const std::filesystem::path& set_folder,
                                                      const TargetMap& targets);

// What checking a rewritten set needs of the set it came from, so the original text can be freed
// before the written set is read back: its references, and a digest of every byte outside the
// values of the moved ones.
struct SetBefore {
  std::vector<organize_projects::RawRef> refs;
  uint64_t outside_bytes = 0;
  uint32_t outside_crc = 0;
};

struct GzippedRewrite {
  std::string gzip;  // the rewritten set as it is written (see gzip_set_text)
  std::vector<std::pair<size_t, std::filesystem::path>> moved;
  uint64_t text_bytes = 0;  // the rewritten text's length
  SetBefore before;
};

// What a compressed rewrite may take beside a text of that length within the budget for reading sets.
size_t gzip_room_beside(size_t text_bytes);

// The same rewrite as rewrite_set_xml, compressed as it is spliced, so the rewritten text is
// never held whole. A compressed set longer than `most_gzip_bytes` is refused.
std::expected<GzippedRewrite, std::string> rewrite_set_gzip(std::string_view xml,
                                                            const std::filesystem::path& set_folder,
                                                            const TargetMap& targets, size_t most_gzip_bytes);

// XML's five special characters escaped; everything else copied as is.
std::string escape(std::string_view text);

std::string splice(std::string_view old_text, std::vector<Replacement> replacements);

// The slices of the text outside the ranges (always one more than there are ranges).
std::vector<std::string_view> outside(std::string_view text, std::vector<organize_projects::ByteRange> ranges);

// Every problem found between the set before rewriting and the set read back after writing.
std::expected<void, std::vector<std::string>> verify_rewritten(
    std::string_view before, std::string_view after, const std::filesystem::path& new_set_folder,
    const std::vector<std::pair<size_t, std::filesystem::path>>& moved);
std::expected<void, std::vector<std::string>> verify_rewritten(
    const SetBefore& before, std::string_view after, const std::filesystem::path& new_set_folder,
    const std::vector<std::pair<size_t, std::filesystem::path>>& moved);

// The text gzip-compressed the way sets are written: header 1F 8B 08 00 00000000 00 FF, level 6.
std::expected<std::string, std::string> gzip_set_text(std::string_view text);

// Writes the text gzip-compressed (header 1F 8B 08 00 00000000 00 FF) as a new file; never
// replaces an existing file and leaves no partial file behind on failure.
std::expected<void, std::string> write_set_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tavrin::organize_rewrite
