/*
 * Stores, reads and deletes cache files by plain name inside a given folder. safe_asset_name turns
 * an id into such a name, and resolve_in_dir stands before each access, so a name that could point
 * outside the folder fails before its file is touched. atomic_write fills a temporary file beside
 * the target and renames it over the old one, so a reader finds either the old content or the new,
 * not a mixture.
 */
#include "releases/organizer_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/command_error.hpp"
#include "core/regular_file.hpp"

namespace tavrin::releases {
namespace {

namespace fs = std::filesystem;

// Bytes of a multi-byte UTF-8 character match none of these ranges, so each becomes its own "_":
// "é" turns into two.
bool keeps_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::expected<void, int> write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  std::size_t written = 0;
  // write may accept fewer bytes than offered, so the loop continues from where it stopped.
  while (written < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(put);
  }
  if (::close(fd) != 0) return std::unexpected(errno);
  return {};
}

// Creates missing parents one by one, open to the owner only. Folders that already exist keep
// their permissions.
std::expected<void, std::string> create_private_dirs(const fs::path& dir) {
  std::error_code error;
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    // EEXIST is also reported for a plain file of that name, which is why the whole path is tested
    // as a directory afterwards.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("Failed to create cache directory: {}", os_error_text(errno)));
  }
  if (!fs::is_directory(dir, error))
    return std::unexpected(fmt::format("Failed to create cache directory: {}", os_error_text(ENOTDIR)));
  return {};
}

}  // namespace

std::expected<std::string, std::string> safe_asset_name(std::string_view id, std::string_view prefix,
                                                        std::string_view extension) {
  std::string safe;
  for (char c : id) safe += keeps_character(c) ? c : '_';
  const auto first = safe.find_first_not_of('_');
  if (first == std::string::npos)
    return std::unexpected(fmt::format("Cannot derive a safe cache name from id: {}", id));
  // For example, "__a/b c_" becomes "__a_b_c_" and then "a_b_c"; with prefix "cover" and extension
  // "png" the result is "cover-a_b_c.png".
  safe = safe.substr(first, safe.find_last_not_of('_') - first + 1);
  return fmt::format("{}-{}.{}", prefix, safe, extension);
}

std::expected<fs::path, std::string> resolve_in_dir(const fs::path& dir, std::string_view name) {
  // Two dots in a row are refused anywhere, so "a..b.png" fails as well.
  const bool plain = !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
                     name.find("..") == std::string_view::npos && name != ".";
  if (!plain) return std::unexpected(fmt::format("Unsafe cache filename: {}", name));
  return dir / fs::path(name);
}

std::expected<void, std::string> atomic_write(const fs::path& dir, std::string_view name, std::string_view bytes) {
  if (auto created = create_private_dirs(dir); !created) return created;
  auto target = resolve_in_dir(dir, name);
  if (!target) return std::unexpected(target.error());
  // A failed read, as when the file does not exist yet, simply leads on to the write.
  if (auto current = regular_file::read_all(*target); current && *current == bytes) return {};

  // It lies in the target's own folder because rename cannot cross file systems. The process id
  // keeps two processes from writing the same temporary file.
  const auto temporary = dir / fmt::format(".tmp-{}-{}", ::getpid(), name);
  if (auto written = write_new_file(temporary, bytes); !written) {
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("Failed to write cache file: {}", os_error_text(written.error())));
  }
  if (::rename(temporary.c_str(), target->c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("Failed to commit cache file: {}", os_error_text(error)));
  }
  return {};
}

std::expected<std::string, std::string> read_asset(const fs::path& dir, std::string_view name) {
  auto path = resolve_in_dir(dir, name);
  if (!path) return std::unexpected(path.error());
  auto bytes = regular_file::read_all(*path);
  if (!bytes) return std::unexpected(fmt::format("Failed to read cache file: {}", os_error_text(bytes.error())));
  return std::move(*bytes);
}

void remove_asset(const fs::path& dir, std::string_view name) {
  if (auto path = resolve_in_dir(dir, name)) ::unlink(path->c_str());
}

}  // namespace tavrin::releases
