#include "core/private_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tavrin::private_paths {

std::error_code create_private_directories(const std::filesystem::path& path) {
  // Missing folders from the deepest existing one down, each made 0700 (mkdir's mode is what
  // the umask leaves of it, hence the chmod).
  std::vector<std::filesystem::path> missing;
  for (auto folder = path; !folder.empty(); folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), PRIVATE_FOLDER_MODE) != 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile
      return {errno, std::generic_category()};
    }
    ::chmod(it->c_str(), PRIVATE_FOLDER_MODE);
  }
  return {};
}

std::error_code create_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PRIVATE_FILE_MODE);
  if (fd < 0) return errno == EEXIST ? std::error_code() : std::error_code(errno, std::generic_category());
  ::close(fd);
  return {};
}

}  // namespace tavrin::private_paths
