/*
 * Replaces a file in one step, so its name leads to the old content or the complete new one.
 * write_file() fills a temporary file, syncs it and hands it to rename_over(). The temporary lies
 * in the destination's folder because a rename cannot cross file systems.
 */
#include "core/file_replacement.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "core/command_error.hpp"

namespace tavrin::file_replacement {

namespace fs = std::filesystem;

std::expected<Temporary, std::string> create_temporary(const fs::path& folder, std::string_view name, mode_t mode) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = attempt == 0 ? folder / fmt::format(".{}.tmp", name)
                                      : folder / fmt::format(".{}.{:08x}.tmp", name, random());
    // O_EXCL refuses a name that already exists, so another writer's temporary is never opened;
    // only that refusal leads to a new name.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return Temporary{std::move(candidate), regular_file::OpenFile(fd)};
    if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(std::string("every temporary name is taken"));
}

std::expected<void, int> rename_over(const fs::path& temporary, const fs::path& destination) {
  if (::rename(temporary.c_str(), destination.c_str()) != 0) return std::unexpected(errno);
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  // Syncing the folder makes the rename itself last through a power loss. Its failure is not
  // reported, as the new file is already in place.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<void, std::string> write_file(const fs::path& folder, std::string_view name, std::string_view bytes,
                                            mode_t mode) {
  auto temporary = create_temporary(folder, name, mode);
  if (!temporary) return std::unexpected(temporary.error());
  auto failed = [&](int error) {
    std::error_code ignored;
    fs::remove(temporary->path, ignored);
    return std::unexpected(os_error_text(error));
  };
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(temporary->file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    written += static_cast<std::size_t>(n);
  }
  // Must come before the rename, or a crash could leave the final name on incomplete data.
  if (::fsync(temporary->file.get()) != 0) return failed(errno);
  temporary->file = regular_file::OpenFile();
  if (auto renamed = rename_over(temporary->path, folder / name); !renamed) return failed(renamed.error());
  return {};
}

}  // namespace tavrin::file_replacement
