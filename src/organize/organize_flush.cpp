#include "organize/organize_flush.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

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

std::expected<void, std::string> FlushGroup::finish() {
  for (const auto& file : files_)
    if (flush_path(file, O_RDONLY, system::fdatasync) != 0) return std::unexpected(flush_failed(file));
  files_.clear();
  for (auto it = folders_.begin(); it != folders_.end(); it = folders_.erase(it))
    if (flush_folder(*it) != 0) return std::unexpected(flush_failed(*it));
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
