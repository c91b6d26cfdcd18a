#include "organize/organize_flush.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "organize/organize_system_calls.hpp"

namespace tavrin::organize_execute {

int fsync_retrying(int fd) {
  int result;
  do result = system::fsync(fd);
  while (result != 0 && errno == EINTR);
  return result;
}

int flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = fsync_retrying(fd);
  int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

}  // namespace tavrin::organize_execute
