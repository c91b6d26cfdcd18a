#include "core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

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

namespace {

OpenFailure system_failure(int error) { return OpenFailure{error, os_error_text(error)}; }

// The folder holding the path's last part, reached one part at a time from the root (or the
// working folder) with no link followed, and the last part's name.
std::expected<std::pair<OpenFile, std::string>, OpenFailure> parent_without_links(const std::string& path) {
  const bool absolute = path.starts_with('/');
  OpenFile folder(absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(system_failure(errno));
  std::string_view rest(path);
  for (;;) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const size_t slash = rest.find('/');
    std::string part(rest.substr(0, slash));
    if (slash == std::string_view::npos) return std::pair{std::move(folder), std::move(part)};
    rest.remove_prefix(slash);
    if (rest.find_first_not_of('/') == std::string_view::npos) return std::pair{std::move(folder), std::move(part)};
    // O_PATH with O_NOFOLLOW opens a link itself, which fstat then tells apart.
    OpenFile next(::openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::unexpected(system_failure(errno));
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return std::unexpected(system_failure(errno));
    if (S_ISLNK(st.st_mode)) {
      auto failure = system_failure(ELOOP);
      failure.linked_folder = true;
      return std::unexpected(failure);
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(system_failure(ENOTDIR));
    folder = std::move(next);
  }
}

}  // namespace

std::expected<OpenFile, OpenFailure> open_for_reading(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one forever.
  constexpr int FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  OpenFile file;
  if (links == Links::RefuseAnywhere) {
    auto parent = parent_without_links(path.native());
    if (!parent) return std::unexpected(parent.error());
    file = OpenFile(::openat(parent->first.get(), parent->second.c_str(), FLAGS | O_NOFOLLOW));
  } else {
    file = OpenFile(::open(path.c_str(), FLAGS | (links == Links::Refuse ? O_NOFOLLOW : 0)));
  }
  if (file.get() < 0) return std::unexpected(system_failure(errno));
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
