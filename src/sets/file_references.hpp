// File references inside a Live Set and the path rules every user of them shares: finding the
// references (with the byte ranges of their values, for in-place rewriting), resolving them to
// files on disk, project roots, lexical normalisation and comparison keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::organize_projects {

// One `FileRef` of a set, without positions.
struct RawRef {
  std::string path;           // decoded `Path` value; empty when none
  std::string relative_path;  // decoded `RelativePath` value; empty when none
  std::optional<uint8_t> relative_path_type;
  bool in_default_preset = false;  // inside an `AbletonDefaultPresetRef`
  bool in_last_preset = false;     // inside a `LastPresetRef`
  bool legacy = false;             // no `Path` value located: written by Live 10 or older

  bool operator==(const RawRef&) const = default;
};

// A half-open byte range [start, end) of the XML text.
struct ByteRange {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// A reference with the ranges of its raw (still escaped) values between the quotes.
struct LocatedRef {
  RawRef raw;
  std::optional<ByteRange> path_value;
  std::optional<ByteRange> relative_path_value;
  std::optional<ByteRange> relative_path_type_value;
};

// Every reference in document order (the order in which the `FileRef` elements close), or
// "not a readable set: {reader error}". Document type declarations are refused, so no DTD is
// loaded and no entity is expanded.
std::expected<std::vector<LocatedRef>, std::string> locate_file_refs(std::string_view xml);
std::expected<std::vector<RawRef>, std::string> read_file_refs(std::string_view xml);
// Reads the set with the set reader, then its references; either step's error text unchanged.
std::expected<std::vector<RawRef>, std::string> read_refs_from_file(const std::filesystem::path& set_path);

// The normalized path of the existing regular file the reference points to: its relative path
// first (type 1: the set's folder, type 3: the project root), then its absolute path.
std::optional<std::filesystem::path> resolve(const RawRef& ref, const std::filesystem::path& set_folder);

// The nearest folder at or above `folder` holding an "Ableton Project Info" folder; else `folder`.
std::filesystem::path project_root_of(const std::filesystem::path& folder);

// Lexical normalisation: drops "." and empty components, folds "name/.." away, keeps leading "..".
std::filesystem::path normalize(const std::filesystem::path& path);

// The comparison key: the path as text, backslashes turned into slashes, trailing slashes removed.
std::string path_key(const std::filesystem::path& path);

// The set files directly inside the folder, sorted by name; empty when it cannot be listed.
std::vector<std::filesystem::path> top_level_sets(const std::filesystem::path& folder);

}  // namespace tavrin::organize_projects
