// Live as it really runs on Linux: under Wine. Where its prefixes are, which Windows users a
// prefix holds, and a Windows path read inside a prefix mapped back to this file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrin::setup::wine {

// The prefixes that exist, each once: `configured` ($WINEPREFIX) first, then ~/.wine, then every
// prefix inside the folders where the usual Wine front-ends keep one prefix per program.
std::vector<std::filesystem::path> prefixes(const std::optional<std::filesystem::path>& home,
                                            const std::optional<std::filesystem::path>& configured);

// The Windows user folders of a prefix (drive_c/users/<name>), sorted; "Public" is nobody's.
std::vector<std::filesystem::path> user_folders(const std::filesystem::path& prefix);

// An absolute Windows path ("D:\Music\…" or "D:/Music/…") as the path it names through the prefix's
// drives: the drive's link followed (C: is the prefix's drive_c), names matched without letter case
// as Wine matches them; none for any other text or a drive the prefix does not have.
std::optional<std::filesystem::path> unix_path(const std::filesystem::path& prefix, std::string_view windows_path);

}  // namespace tavrin::setup::wine
