#include "organize/organize_flush.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>

#include "core/command_error.hpp"
#include "core/utf8.hpp"
#include "organize/organize_system_calls.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;

template <class Call>
int retrying(Call call, int fd) {
  int result;
  do result = call(fd);
  while (result != 0 && errno == EINTR);
  return result;
}

// Opens the path and flushes it with `call`; 0, or -1 with errno set.
template <class Call>
int flush_path(const fs::path& path, int flags, Call call) {
  int fd = ::open(path.empty() ? "." : path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  int result = retrying(call, fd);
  int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

std::string flush_failed(const fs::path& path) {
  return fmt::format("couldn't flush {} to the disk: {}", utf8::path_text(path), os_error_text(errno));
}

}  // namespace

int fsync_retrying(int fd) { return retrying(system::fsync, fd); }

int flush_folder(const fs::path& folder) { return flush_path(folder, O_RDONLY | O_DIRECTORY, system::fsync); }

void FlushGroup::new_file(const fs::path& file) {
  files_.push_back(file);
  changed_folder(file.parent_path());
}

void FlushGroup::changed_folder(const fs::path& folder) { folders_.insert(folder); }

void FlushGroup::remove_after_flush(const fs::path& original) { originals_.push_back(original); }

void FlushGroup::absorb(FlushGroup&& other) {
  files_.insert(files_.end(), other.files_.begin(), other.files_.end());
  folders_.merge(other.folders_);
  originals_.insert(originals_.end(), other.originals_.begin(), other.originals_.end());
  other.files_.clear();
  other.folders_.clear();
  other.originals_.clear();
}

// Local journaling filesystems: there syncfs writes every file's data and commits every name of
// the filesystem before it returns, which is what flushing each file and folder achieves. A drive
// reached through FUSE (NTFS, exFAT), a network share or anything else may not pass syncfs on to
// the device, so there each is flushed on its own.
bool syncfs_reaches_the_device(unsigned long filesystem_type) {
  switch (filesystem_type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
      return true;
    default:
      return false;
  }
}

namespace {

bool syncfs_reaches_the_device_of(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  return syncfs_reaches_the_device(static_cast<unsigned long>(info.f_type));
}

}  // namespace

std::expected<void, std::string> FlushGroup::finish() {
  // Every folder noted (a new file's folder among them), by the filesystem it lies on: one syncfs
  // settles a filesystem where it reaches the device.
  std::map<dev_t, fs::path> whole;
  std::set<dev_t> one_by_one;
  for (const auto& folder : folders_) {
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) continue;  // its own flush reports it
    if (whole.contains(st.st_dev) || one_by_one.contains(st.st_dev)) continue;
    if (syncfs_reaches_the_device_of(folder.empty() ? fs::path(".") : folder)) whole.emplace(st.st_dev, folder);
    else one_by_one.insert(st.st_dev);
  }
  auto settled = [&](const fs::path& folder) {
    struct stat st {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && whole.contains(st.st_dev);
  };
  for (const auto& [device, folder] : whole)
    if (flush_path(folder, O_RDONLY | O_DIRECTORY, system::syncfs) != 0) return std::unexpected(flush_failed(folder));
  for (const auto& file : files_)
    if (!settled(file.parent_path()) && flush_path(file, O_RDONLY, system::fdatasync) != 0)
      return std::unexpected(flush_failed(file));
  files_.clear();
  for (auto it = folders_.begin(); it != folders_.end(); it = folders_.erase(it))
    if (!settled(*it) && flush_folder(*it) != 0) return std::unexpected(flush_failed(*it));
  // Removals need no flush of their own: one that a power cut undoes leaves a second copy, never none.
  for (auto it = originals_.begin(); it != originals_.end(); it = originals_.erase(it)) {
    if (system::unlink(it->c_str()) != 0 && errno != ENOENT)
      return std::unexpected(fmt::format("copied {} but couldn't remove the original: {}", utf8::path_text(*it),
                                         os_error_text(errno)));
    system::reached(system::Point::FileStepDone);
  }
  return {};
}

}  // namespace tavrin::organize_execute
