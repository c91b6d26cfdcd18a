#include "releases/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin::releases {

std::expected<std::string, int> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  auto fail = [fd](int error) {
    ::close(fd);
    return std::unexpected(error);
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(errno);
  if (!S_ISREG(info.st_mode)) return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);

  // Sized from the file, so a large file is read in place without growing the buffer.
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  char tail[4096];
  while (true) {
    const bool in_place = filled < bytes.size();
    ssize_t got = in_place ? ::read(fd, bytes.data() + filled, bytes.size() - filled) : ::read(fd, tail, sizeof tail);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    if (!in_place) bytes.append(tail, static_cast<std::size_t>(got));  // the file grew meanwhile
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

}  // namespace tavrin::releases
