#include "sets/gzip_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/command_error.hpp"
#include "core/regular_file.hpp"

namespace tavrin::als {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Inflater {
  z_stream zs{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

// How much to reserve up front: the trailer's length field when it is plausible, so that a
// normal set is inflated into one allocation. A lying trailer only costs untouched memory.
size_t reserve_hint(int fd, size_t cap) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 18) return 0;
  unsigned char tail[4];
  if (::pread(fd, tail, 4, st.st_size - 4) != 4) return 0;
  uint64_t isize = uint64_t(tail[0]) | uint64_t(tail[1]) << 8 | uint64_t(tail[2]) << 16 | uint64_t(tail[3]) << 24;
  // Deflate cannot expand more than about 1032 to 1.
  uint64_t plausible = uint64_t(st.st_size) * 1032 + 64;
  uint64_t hint = std::min<uint64_t>({isize, plausible, uint64_t(cap)});
  return static_cast<size_t>(hint);
}

// Sets up to this size are read whole and inflated in one call by libdeflate, about twice as
// fast as zlib; anything it cannot settle goes through the zlib stream, which also words errors.
constexpr off_t FAST_PATH_MAX_FILE = 64 << 20;

enum class Fast { Done, TooLarge, Fallback };

Fast inflate_whole(int fd, size_t cap, std::string& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 18 || st.st_size > FAST_PATH_MAX_FILE)
    return Fast::Fallback;
  std::string in(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < in.size()) {
    ssize_t n = ::pread(fd, in.data() + got, in.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fast::Fallback;
    got += static_cast<size_t>(n);
  }
  size_t hint = reserve_hint(fd, cap);
  out.resize(hint);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return Fast::Fallback;
  size_t used_in = 0, produced = 0;
  auto result = libdeflate_gzip_decompress_ex(d, in.data(), in.size(), out.data(), out.size(), &used_in, &produced);
  libdeflate_free_decompressor(d);
  if (result == LIBDEFLATE_SUCCESS) {
    out.resize(produced);
    return Fast::Done;
  }
  out.clear();
  out.shrink_to_fit();
  // A full buffer of the cap's size that still wanted more: the set is too large.
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE && hint == cap) return Fast::TooLarge;
  return Fast::Fallback;
}

std::string data_error(const z_stream& zs) {
  std::string msg = zs.msg ? zs.msg : "corrupt deflate data";
  if (zs.total_out == 0 && zs.total_in < 10 && msg == "incorrect header check") return "invalid gzip header";
  return msg;
}

}  // namespace

std::expected<std::string, InflateFailure> inflate_gzip_file(const std::filesystem::path& path,
                                                            const InflateLimits& limits) {
  using Kind = InflateFailure::Kind;
  auto opened = regular_file::open_for_reading(path);
  if (!opened) return std::unexpected(InflateFailure{Kind::Open, opened.error().text});
  Fd file;
  file.fd = opened->release();

  {
    std::string whole;
    switch (inflate_whole(file.fd, limits.max_bytes, whole)) {
      case Fast::Done: return whole;
      case Fast::TooLarge: return std::unexpected(InflateFailure{Kind::TooLarge, {}});
      case Fast::Fallback: break;
    }
  }

  Inflater inflater;
  if (inflateInit2(&inflater.zs, 16 + MAX_WBITS) != Z_OK)
    return std::unexpected(InflateFailure{Kind::Read, "cannot start the gzip decoder"});
  inflater.ready = true;
  z_stream& zs = inflater.zs;

  std::string out;
  out.reserve(reserve_hint(file.fd, limits.max_bytes));
  auto input = std::make_unique<unsigned char[]>(limits.input_buffer);
  auto chunk = std::make_unique<unsigned char[]>(limits.output_chunk);
  bool eof = false;

  for (;;) {
    if (zs.avail_in == 0 && !eof) {
      ssize_t n;
      do {
        n = ::read(file.fd, input.get(), limits.input_buffer);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected(InflateFailure{Kind::Read, os_error_text(errno)});
      if (n == 0) eof = true;
      zs.next_in = input.get();
      zs.avail_in = static_cast<uInt>(n);
    }
    zs.next_out = chunk.get();
    zs.avail_out = static_cast<uInt>(limits.output_chunk);
    int ret = inflate(&zs, Z_NO_FLUSH);
    size_t produced = limits.output_chunk - zs.avail_out;
    if (produced > 0) {
      if (out.size() + produced > limits.max_bytes) return std::unexpected(InflateFailure{Kind::TooLarge, {}});
      out.append(reinterpret_cast<const char*>(chunk.get()), produced);
    }
    if (ret == Z_STREAM_END) return out;
    if (ret == Z_BUF_ERROR || (ret == Z_OK && produced == 0 && zs.avail_in == 0)) {
      if (eof) return std::unexpected(InflateFailure{Kind::Read, "unexpected end of file"});
      continue;
    }
    if (ret == Z_MEM_ERROR) return std::unexpected(InflateFailure{Kind::Read, "out of memory while decompressing"});
    if (ret != Z_OK) return std::unexpected(InflateFailure{Kind::Read, data_error(zs)});
  }
}

}  // namespace tavrin::als
