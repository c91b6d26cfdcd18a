// Writing gzip files for the set tests: small texts, and large streams of one repeated byte
// produced chunk by chunk so that no test holds the whole input in memory.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::test {

// Compresses `count` bytes, produced by `fill(buffer, n)` in pieces, into a gzip file.
template <class Fill>
void write_gzip_stream(const std::filesystem::path& path, size_t count, Fill fill, int level = 6,
                       int strategy = Z_DEFAULT_STRATEGY) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot create " + path.string());
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
  std::vector<unsigned char> in(1 << 20), buf(1 << 20);
  size_t left = count;
  int flush;
  do {
    size_t n = std::min(left, in.size());
    fill(in.data(), n);
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, flush);
      std::fwrite(buf.data(), 1, buf.size() - zs.avail_out, out);
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  std::fclose(out);
}

inline void write_gzip(const std::filesystem::path& path, std::string_view text) {
  size_t offset = 0;
  write_gzip_stream(path, text.size(), [&](unsigned char* dst, size_t n) {
    std::copy_n(text.data() + offset, n, dst);
    offset += n;
  });
}

// The inflated bytes of a gzip file, or throws.
inline std::string gunzip_file(const std::filesystem::path& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) throw std::runtime_error("gzopen " + path.string());
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(in, buf, sizeof buf)) > 0) out.append(buf, n);
  int err = 0;
  gzerror(in, &err);
  gzclose(in);
  if (n < 0 || err < 0) throw std::runtime_error("gzread " + path.string());
  return out;
}

}  // namespace tavrin::test
