// Free space on a volume and byte counts written for a producer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrin::disk_space {

using FreeSpace = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;

// Space available to the user on the path's volume (f_bavail × f_frsize); none when unknown.
std::optional<uint64_t> free_bytes(const std::filesystem::path& path);
// "0 MB", "2 MB" (MiB rounded up) below 1 GiB, "1.5 GB" from there on.
std::string human_bytes(uint64_t bytes);

}  // namespace tavrin::disk_space
