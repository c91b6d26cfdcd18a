/*
 * Asks the system for a volume's free space and writes byte counts in binary units.
 */
#include "core/disk_space.hpp"

#include <sys/statvfs.h>

#include <fmt/format.h>

namespace tavrin::disk_space {
namespace {

constexpr uint64_t MIB = 1'048'576;
constexpr uint64_t GIB = 1'073'741'824;

}  // namespace

std::optional<uint64_t> free_bytes(const std::filesystem::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

std::string human_bytes(uint64_t bytes) {
  // Rounding up keeps a single byte from reading "0 MB"; one byte below GIB gives "1024 MB".
  if (bytes < GIB) return fmt::format("{} MB", (bytes + MIB - 1) / MIB);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(GIB));
}

}  // namespace tavrin::disk_space
