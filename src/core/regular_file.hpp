// Opening a path that came from outside (a set path from telemetry, a file a set names) for
// reading: a FIFO or a device there must never block the open or a read, so the path is opened
// without blocking and kept only when the opened descriptor is a regular file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tavrin::regular_file {

inline constexpr const char* NOT_REGULAR = "not a regular file";

// Owns a file descriptor; closes it once.
class OpenFile {
 public:
  explicit OpenFile(int fd = -1) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct OpenFailure {
  int error;         // errno of the failed open (ELOOP for a refused link), 0 when the path is not a regular file
  std::string text;  // "<strerror> (os error N)" or NOT_REGULAR
  bool folder = false;  // not a regular file because it is a folder
  bool linked_folder = false;  // ELOOP because a folder on the way is a link
};

// Refuse: a link as the path's last part is not followed (a producer's file read through it could
// be swapped for a link to another file between a check and the open). RefuseAnywhere: no part of
// the path is followed as a link; each folder is opened from the one before it, so a folder
// swapped for a link while the path is walked is refused too.
enum class Links { Follow, Refuse, RefuseAnywhere };

std::expected<OpenFile, OpenFailure> open_for_reading(const std::filesystem::path& path, Links links = Links::Follow);

// The whole file, opened as above, or the error number (EISDIR for a folder, EINVAL for anything
// not regular).
std::expected<std::string, int> read_all(const std::filesystem::path& path);

}  // namespace tavrin::regular_file
