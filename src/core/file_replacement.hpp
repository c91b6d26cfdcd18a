// Replacing a file the user chose without ever leaving a partial one there: the new file is
// written to a temporary file of our own beside it, then renamed over it in one step.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/regular_file.hpp"

namespace tavrin::file_replacement {

struct Temporary {
  std::filesystem::path path;
  regular_file::OpenFile file;  // open for writing
};

// ".{name}.tmp" in the folder, created exclusively so that no file we did not make is ever
// truncated; when that name is taken, ".{name}.{random}.tmp". The error is the system's text (or
// "every temporary name is taken").
std::expected<Temporary, std::string> create_temporary(const std::filesystem::path& folder, std::string_view name,
                                                       mode_t mode);

// rename(2) onto the destination, which replaces an existing file atomically (a folder there makes
// it fail and stays as it was); then the folder is synced so the new entry survives a crash. The
// error is the errno of the rename.
std::expected<void, int> rename_over(const std::filesystem::path& temporary, const std::filesystem::path& destination);

// The file `name` in the folder replaced by `bytes` (written and synced to a temporary, then renamed
// over it; the temporary removed on failure). The error is the system's text.
std::expected<void, std::string> write_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view bytes, mode_t mode);

}  // namespace tavrin::file_replacement
