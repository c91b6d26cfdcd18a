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

std::expected<OpenFile, OpenFailure> open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one forever.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    int error = errno;
    return std::unexpected(OpenFailure{error, os_error_text(error)});
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    int error = errno;
    return std::unexpected(OpenFailure{error, os_error_text(error)});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(OpenFailure{0, NOT_REGULAR});
  // Back to ordinary reads for the regular file (it never blocks either way).
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

}  // namespace tavrin::regular_file
