// A streaming ZIP writer with a fixed byte layout: every entry dated 1980-01-01 00:00:00, a ZIP64
// extra field in every local header (so no size limit applies), Unix modes in the external
// attributes, stored or raw-deflated data. Sizes and CRC are patched into each local header once
// its data is written, so entries of any size stream through a small buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

typedef struct z_stream_s z_stream;

namespace tavrin::song_export {

inline constexpr uint32_t DIRECTORY_MODE = 0040755;
inline constexpr uint32_t FILE_MODE = 0100644;
inline constexpr int DEFLATE_LEVEL = 6;

class ZipWriter {
 public:
  // Writes to an open file descriptor from its start; the descriptor stays the caller's.
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  std::expected<void, std::string> add_directory(std::string_view name);
  std::expected<void, std::string> start_file(std::string_view name, bool deflated);
  std::expected<void, std::string> write(const void* data, size_t size);
  // The central directory and end records; flushes the buffer.
  std::expected<void, std::string> finish();

 private:
  struct Entry {
    std::string name;
    bool deflated = false;
    bool directory = false;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
  };
  std::expected<void, std::string> start(std::string_view name, bool deflated, bool directory);
  std::expected<void, std::string> close_entry();
  std::expected<void, std::string> emit(const void* data, size_t size);
  std::expected<void, std::string> flush();
  std::expected<void, std::string> deflate_chunk(const void* data, size_t size, bool finish);

  int fd_;
  std::vector<unsigned char> buffer_;
  uint64_t written_ = 0;  // bytes of the archive so far, buffered ones included
  std::vector<Entry> entries_;
  bool open_entry_ = false;
  z_stream* zs_ = nullptr;
  std::vector<unsigned char> deflate_out_;
};

}  // namespace tavrin::song_export
