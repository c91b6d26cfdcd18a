// The installed copy on disk and how a verified package becomes its new version:
//   <root>/<version>/            the program, its window library and its resources
//   <root>/current -> <version>  the version that starts
// A package is a zip of one such version folder. It is unpacked into a hidden folder beside the
// others, synced, renamed into place, and `current` is swapped by renaming a new link over it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::updater {

struct InstallLayout {
  std::filesystem::path root;
  std::filesystem::path version_dir;  // the running version's folder
  std::string program_name;           // the executable's file name, the same in every version
};

// The installed copy `executable` runs from, or none when it runs from a build tree (or anywhere
// else that `current` does not name).
std::optional<InstallLayout> installed_layout(const std::filesystem::path& executable);

// The most a package may unpack to, all members together: several times any version's size.
inline constexpr uint64_t MAX_UNPACKED_BYTES = uint64_t{1} << 30;

// Tests: an errno to fail the write of one package member with (0: write it).
using WriteFault = std::function<int(std::string_view member)>;

// Unpacks a verified package as version `version` and makes it current. Members that would leave
// the folder (absolute names, "..", links pointing out) or that unpack to more than
// MAX_UNPACKED_BYTES refuse the package; on any failure the
// hidden folder is removed and `current` is unchanged. Returns the program to start.
std::expected<std::filesystem::path, std::string> install_package(const InstallLayout& layout,
                                                                   std::string_view version, std::string_view package,
                                                                   const WriteFault& fault = {});

// After a successful start: version folders other than the running one and leftovers of
// interrupted installs are removed.
void remove_previous_versions(const InstallLayout& layout);

}  // namespace tavrin::updater
