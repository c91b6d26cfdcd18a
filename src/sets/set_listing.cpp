/*
 * Finds set files directly inside one folder, without descending into subfolders. Both functions
 * share the extension test and use error codes, so a folder that cannot be opened gives an empty
 * list or false instead of an exception. The listing also requires a regular file and sorts by
 * name; the yes or no check goes by name alone and stops at the first match.
 */
#include "sets/set_listing.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace tavrin::set_listing {
namespace fs = std::filesystem;

bool has_als_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".als" has no extension, while ".a.als" has its last dot
  // at 2 and passes.
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'a' && lower(ext[1]) == 'l' && lower(ext[2]) == 's';
}

namespace {

uint64_t modified_ms_of(const fs::path& path) {
  struct stat st {};
  // Zero stands for a time that cannot be read as well as one before 1970.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return uint64_t(st.st_mtim.tv_sec) * 1000 + uint64_t(st.st_mtim.tv_nsec) / 1'000'000;
}

std::string name_of(const fs::path& path) {
  const std::string stem = path.stem().native();
  // A stem that is not valid UTF-8 gives an empty name; the file is still listed and sorts to the
  // front.
  if (!utf8::is_valid(stem)) return {};
  return std::string(unicode_text::trim(stem));
}

}  // namespace

std::vector<AlsFile> list_als_files(const fs::path& folder) {
  std::vector<AlsFile> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!has_als_extension(path)) continue;
    std::error_code type_ec;
    // Links are followed, so a link to a regular file is listed. A folder named "x.als" is
    // skipped, and so is an entry whose type cannot be read.
    if (!fs::is_regular_file(path, type_ec)) continue;
    files.push_back(AlsFile{name_of(path), utf8::path_text(path), modified_ms_of(path)});
  }
  // Each name is lowered once here instead of at every comparison, and the index leads back to its
  // file. The stable sort leaves names that differ only in case, such as "Beat" and "beat", in the
  // order the directory gave them.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) keys.emplace_back(unicode_text::to_lower(files[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AlsFile> sorted;
  sorted.reserve(files.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(files[index]));
  return sorted;
}

bool folder_contains_als(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (has_als_extension(it->path())) return true;
  }
  return false;
}

}  // namespace tavrin::set_listing
