#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/command_error.hpp"

namespace tavrin::regular_file {

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OpenFile, OpenFailure> open_for_reading(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one forever.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0)));
  if (file.get() < 0) {
    int error = errno;
    return std::unexpected(OpenFailure{error, os_error_text(error)});
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    int error = errno;
    return std::unexpected(OpenFailure{error, os_error_text(error)});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(OpenFailure{0, NOT_REGULAR, S_ISDIR(st.st_mode)});
  // Back to ordinary reads for the regular file (it never blocks either way).
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

std::expected<std::string, int> read_all(const std::filesystem::path& path) {
  auto opened = open_for_reading(path);
  if (!opened) {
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
    ssize_t got = in_place ? ::read(fd, bytes.data() + filled, bytes.size() - filled) : ::read(fd, tail, sizeof tail);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    if (!in_place) bytes.append(tail, static_cast<std::size_t>(got));  // the file grew meanwhile
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace tavrin::regular_file
