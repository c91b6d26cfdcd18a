/*
 * Reads a file into a string through a single descriptor, reporting failures as errno values. The
 * size from fstat is only a starting guess: reading goes on until read returns 0.
 */
#include "releases/regular_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/regular_file.hpp"

namespace tavrin::releases {

std::expected<std::string, int> read_regular_file(const std::filesystem::path& path) {
  auto opened = regular_file::open_for_reading(path);
  if (!opened) {
    // Error 0 means the open gave no system error, so the path is looked up again only to choose
    // the number to report.
    if (opened.error().error != 0) return std::unexpected(opened.error().error);
    std::error_code ignored;
    return std::unexpected(std::filesystem::is_directory(path, ignored) ? EISDIR : EINVAL);
  }
  const int fd = opened->get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);

  // Sized from the file, so a large file is read in place without growing the buffer.
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  char tail[4096];
  while (true) {
    const bool in_place = filled < bytes.size();
    // Even an unchanged file needs one read into the tail to see its end.
    ssize_t got = in_place ? ::read(fd, bytes.data() + filled, bytes.size() - filled) : ::read(fd, tail, sizeof tail);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    if (!in_place) bytes.append(tail, static_cast<std::size_t>(got));  // the file grew meanwhile
    filled += static_cast<std::size_t>(got);
  }
  // If 100 bytes were expected and 60 arrived, this drops the 40 unused zeros.
  bytes.resize(filled);
  return bytes;
}

}  // namespace tavrin::releases
