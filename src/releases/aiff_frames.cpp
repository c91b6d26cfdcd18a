/*
 * Steps through an AIFF file's chunks from the 12-byte form header until it meets COMM, then
 * returns the frame count stored there. The path form only opens the file and passes its
 * descriptor on. Reads carry their own offset, so a descriptor shared with a decoder keeps its
 * position.
 */
#include "releases/aiff_frames.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/command_error.hpp"
#include "core/regular_file.hpp"

namespace tavrin::release_package {
namespace {

uint32_t big_endian32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
std::expected<std::size_t, std::string> read_full(int fd, unsigned char* buffer, std::size_t size, off_t offset) {
  // pread may return fewer bytes than asked, so the loop goes on until the buffer is full or a
  // read gives 0.
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

std::expected<uint32_t, std::string> aiff_sample_frames(const std::filesystem::path& path) {
  auto file = regular_file::open_for_reading(path);
  if (!file) return std::unexpected(file.error().text);
  return aiff_sample_frames(file->get());
}

std::expected<uint32_t, std::string> aiff_sample_frames(int fd) {
  unsigned char form[12];
  off_t at = 0;
  auto got = read_full(fd, form, sizeof form, at);
  if (!got) return std::unexpected(got.error());
  if (*got < sizeof form || std::memcmp(form, "FORM", 4) != 0 || std::memcmp(form + 8, "AIF", 3) != 0 ||
      (form[11] != 'F' && form[11] != 'C'))
    return std::unexpected("not an AIFF file");
  at += sizeof form;

  for (;;) {
    unsigned char header[8];
    got = read_full(fd, header, sizeof header, at);
    if (!got) return std::unexpected(got.error());
    if (*got < sizeof header) return std::unexpected("no COMM chunk");
    at += sizeof header;
    const uint32_t size = big_endian32(header + 4);
    if (std::memcmp(header, "COMM", 4) == 0) {
      // COMM opens with a 16-bit channel count, so the 32-bit frame count sits at bytes 2 to 5.
      unsigned char comm[6];
      got = read_full(fd, comm, sizeof comm, at);
      if (!got) return std::unexpected(got.error());
      if (*got < sizeof comm) return std::unexpected("COMM chunk is cut short");
      return big_endian32(comm + 2);
    }
    // A chunk body of odd length is followed by a pad byte its size leaves out: size 7 moves 8
    // bytes on. Without it the next header would be read one byte early.
    at += static_cast<off_t>(size) + (size % 2);
  }
}

}  // namespace tavrin::release_package
