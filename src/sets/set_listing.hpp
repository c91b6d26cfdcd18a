// The Live Sets lying directly in a folder (no subfolders, no set is opened).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::set_listing {

struct AlsFile {
  std::string name;  // file stem, white space trimmed; empty when not valid UTF-8
  std::string path;  // full path, invalid UTF-8 replaced
  uint64_t modified_ms = 0;
};

// The folder's set files, sorted by lower-cased name (stable). Never fails: an unreadable
// folder gives an empty list.
std::vector<AlsFile> list_als_files(const std::filesystem::path& folder);

// True at the first entry (file or folder) whose extension is "als" in any ASCII case.
bool folder_contains_als(const std::filesystem::path& folder);

// True when the file name's extension is exactly "als" in any ASCII case (".als" alone has none).
bool has_als_extension(const std::filesystem::path& path);

}  // namespace tavrin::set_listing
