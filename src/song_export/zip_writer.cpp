/*
 * Streams a ZIP archive to a descriptor: each entry gets a local header with zeroed CRC and sizes,
 * then its data, then a patch of that header, and the recorded entries become the central
 * directory at the end. New bytes pass through emit, which counts them in written_, so entry
 * offsets come from that counter and not from the file position. Patches go through pwrite and
 * leave that position alone. Starting an entry closes the one before it and finish closes the
 * last, so callers add entries in turn and call finish at the end, without which the archive has
 * no directory.
 */
#include "song_export/zip_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

#include "core/command_error.hpp"

namespace tavrin::song_export {
namespace {

constexpr size_t WRITE_BUFFER = 8192;
constexpr uint16_t VERSION_NEEDED = 45;                       // ZIP64
// The high byte 3 names Unix as the host system, which tells readers to look for a Unix mode in
// the upper half of the external attributes.
constexpr uint16_t VERSION_MADE_BY = (3 << 8) | VERSION_NEEDED;  // Unix
constexpr uint16_t UTF8_NAMES = 0x0800;
// Years since 1980 sit from bit 9 up, the month in bits 5 to 8 and the day in bits 0 to 4, so year
// 0, month 1, day 1 gives 32 + 1 = 0x0021.
constexpr uint16_t DOS_DATE_1980 = 0x0021;
// In a 32-bit field this value sends the reader to the ZIP64 data, so a real value equal to it has
// to go there too; hence the >= tests in finish.
constexpr uint32_t MAX32 = 0xFFFFFFFF;

void put16(std::vector<unsigned char>& out, uint16_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8);
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}
void put64(std::vector<unsigned char>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

// Writes at an absolute offset and leaves the position where flush appends unchanged; a short
// write goes on with the rest.
std::expected<void, std::string> pwrite_all(int fd, const unsigned char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace

ZipWriter::ZipWriter(int fd) : fd_(fd) { buffer_.reserve(WRITE_BUFFER); }

ZipWriter::~ZipWriter() {
  if (zs_) {
    deflateEnd(zs_);
    delete zs_;
  }
}

std::expected<void, std::string> ZipWriter::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return {};
}

std::expected<void, std::string> ZipWriter::emit(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  written_ += size;
  if (buffer_.size() + size <= WRITE_BUFFER) {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return {};
  }
  // The held bytes come earlier in the archive and must leave first. With 8000 held and 500
  // arriving, the 8000 are written and the 500 begin the next buffer.
  if (auto flushed = flush(); !flushed) return flushed;
  if (size < WRITE_BUFFER) {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return {};
  }
  // Large chunks go straight through, as a buffered writer would pass them.
  buffer_.assign(bytes, bytes + size);
  auto flushed = flush();
  buffer_.reserve(WRITE_BUFFER);
  return flushed;
}

std::expected<void, std::string> ZipWriter::start(std::string_view name, bool deflated, bool directory) {
  if (open_entry_)
    if (auto closed = close_entry(); !closed) return closed;
  Entry entry;
  entry.name = std::string(name);
  entry.deflated = deflated;
  entry.directory = directory;
  // Taken before the header is emitted, so it is the position of the header's signature;
  // close_entry computes its patch positions from it.
  entry.offset = written_;

  std::vector<unsigned char> header;
  header.reserve(30 + name.size() + 20);
  put32(header, 0x04034b50);
  put16(header, VERSION_NEEDED);
  put16(header, UTF8_NAMES);
  put16(header, deflated ? 8 : 0);
  put16(header, 0);  // time 00:00:00
  put16(header, DOS_DATE_1980);
  put32(header, 0);      // CRC, patched
  put32(header, MAX32);  // sizes live in the ZIP64 field
  put32(header, MAX32);
  put16(header, static_cast<uint16_t>(name.size()));
  // Extra field length: a 2-byte id, a 2-byte length and two 8-byte sizes.
  put16(header, 20);
  header.insert(header.end(), name.begin(), name.end());
  put16(header, 0x0001);
  put16(header, 16);
  put64(header, 0);  // uncompressed, patched
  put64(header, 0);  // compressed, patched
  if (auto out = emit(header.data(), header.size()); !out) return out;

  if (deflated) {
    if (!zs_) {
      zs_ = new z_stream{};
      // Negative window bits select raw deflate, without zlib's header and checksum, which is the
      // form ZIP entries hold.
      if (deflateInit2(zs_, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete zs_;
        zs_ = nullptr;
        return std::unexpected(std::string("the deflate encoder could not start"));
      }
      deflate_out_.resize(65536);
    } else {
      // A reset starts a new stream but keeps the encoder's memory, so one encoder serves the
      // deflated entries in turn.
      deflateReset(zs_);
    }
  }
  entries_.push_back(std::move(entry));
  open_entry_ = true;
  return {};
}

std::expected<void, std::string> ZipWriter::add_directory(std::string_view name) { return start(name, false, true); }

std::expected<void, std::string> ZipWriter::start_file(std::string_view name, bool deflated) {
  return start(name, deflated, false);
}

std::expected<void, std::string> ZipWriter::deflate_chunk(const void* data, size_t size, bool finish) {
  zs_->next_in = static_cast<Bytef*>(const_cast<void*>(data));
  zs_->avail_in = static_cast<uInt>(size);
  for (;;) {
    zs_->next_out = deflate_out_.data();
    zs_->avail_out = static_cast<uInt>(deflate_out_.size());
    int rc = deflate(zs_, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return std::unexpected(std::string("the deflate encoder failed"));
    size_t produced = deflate_out_.size() - zs_->avail_out;
    if (produced > 0) {
      entries_.back().compressed += produced;
      if (auto out = emit(deflate_out_.data(), produced); !out) return out;
    }
    // Without finish, a full output buffer may mean more is pending, so the loop ends only when
    // input is used up and room is left over. The extra call may make no progress and return
    // Z_BUF_ERROR, which is not treated as a failure. With finish, only Z_STREAM_END shows that
    // the stream's tail is out.
    if (finish ? rc == Z_STREAM_END : (zs_->avail_in == 0 && zs_->avail_out != 0)) return {};
  }
}

std::expected<void, std::string> ZipWriter::write(const void* data, size_t size) {
  if (!open_entry_) return std::unexpected(std::string("no entry is open"));
  Entry& entry = entries_.back();
  // Runs over the bytes before compression and continues from the previous call, so how the data
  // is split into writes does not matter.
  entry.crc = static_cast<uint32_t>(libdeflate_crc32(entry.crc, data, size));
  entry.uncompressed += size;
  if (!entry.deflated) {
    entry.compressed += size;
    return emit(data, size);
  }
  // zlib takes at most 4 GiB per call.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    size_t part = std::min<size_t>(size, 1u << 30);
    if (auto out = deflate_chunk(bytes, part, false); !out) return out;
    bytes += part;
    size -= part;
  }
  return {};
}

std::expected<void, std::string> ZipWriter::close_entry() {
  Entry& entry = entries_.back();
  if (entry.deflated)
    if (auto out = deflate_chunk(nullptr, 0, true); !out) return out;
  open_entry_ = false;
  // The local header may still be in the buffer; if it were patched first, this flush would then
  // write the zeros over the CRC and sizes.
  if (auto flushed = flush(); !flushed) return flushed;
  unsigned char crc[4];
  for (int i = 0; i < 4; ++i) crc[i] = (entry.crc >> (8 * i)) & 0xFF;
  // The CRC follows the signature (4 bytes) and five 2-byte fields: 4 + 10 = 14.
  if (auto patched = pwrite_all(fd_, crc, 4, entry.offset + 14); !patched) return patched;
  std::vector<unsigned char> sizes;
  put64(sizes, entry.uncompressed);
  put64(sizes, entry.compressed);
  // Skips the 30 fixed bytes, the name and the extra field's id and length. For the 7-byte name
  // "a/b.wav" the sizes start 41 bytes after the entry's offset.
  return pwrite_all(fd_, sizes.data(), sizes.size(), entry.offset + 30 + entry.name.size() + 4);
}

std::expected<void, std::string> ZipWriter::finish() {
  if (open_entry_)
    if (auto closed = close_entry(); !closed) return closed;
  const uint64_t directory_start = written_;
  for (const auto& entry : entries_) {
    std::vector<unsigned char> extra;
    // Only values too large for their 32-bit field go into the extra field, in this fixed order. A
    // small entry at offset 5 GiB carries the offset alone: 8 bytes after the 4 of id and length.
    bool big_u = entry.uncompressed >= MAX32, big_c = entry.compressed >= MAX32, big_o = entry.offset >= MAX32;
    if (big_u || big_c || big_o) {
      put16(extra, 0x0001);
      put16(extra, static_cast<uint16_t>(8 * (big_u + big_c + big_o)));
      if (big_u) put64(extra, entry.uncompressed);
      if (big_c) put64(extra, entry.compressed);
      if (big_o) put64(extra, entry.offset);
    }
    std::vector<unsigned char> header;
    put32(header, 0x02014b50);
    put16(header, VERSION_MADE_BY);
    put16(header, VERSION_NEEDED);
    put16(header, UTF8_NAMES);
    put16(header, entry.deflated ? 8 : 0);
    put16(header, 0);
    put16(header, DOS_DATE_1980);
    put32(header, entry.crc);
    put32(header, big_c ? MAX32 : static_cast<uint32_t>(entry.compressed));
    put32(header, big_u ? MAX32 : static_cast<uint32_t>(entry.uncompressed));
    put16(header, static_cast<uint16_t>(entry.name.size()));
    put16(header, static_cast<uint16_t>(extra.size()));
    put16(header, 0);  // comment
    put16(header, 0);  // disk
    put16(header, 0);  // internal attributes
    // The Unix mode fills the upper 16 bits; 0x10 is the DOS directory flag.
    put32(header, ((entry.directory ? DIRECTORY_MODE : FILE_MODE) << 16) | (entry.directory ? 0x10 : 0));
    put32(header, big_o ? MAX32 : static_cast<uint32_t>(entry.offset));
    header.insert(header.end(), entry.name.begin(), entry.name.end());
    header.insert(header.end(), extra.begin(), extra.end());
    if (auto out = emit(header.data(), header.size()); !out) return out;
  }
  const uint64_t directory_size = written_ - directory_start;
  const uint64_t count = entries_.size();
  std::vector<unsigned char> tail;
  bool zip64 = count >= 0xFFFF || directory_size >= MAX32 || directory_start >= MAX32;
  if (zip64) {
    // The record opens the tail, so its offset is the count before the tail is emitted; the
    // locator after it repeats this offset.
    const uint64_t record_at = written_;
    put32(tail, 0x06064b50);
    // Size of the record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(tail, 44);
    put16(tail, VERSION_MADE_BY);
    put16(tail, VERSION_NEEDED);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, directory_size);
    put64(tail, directory_start);
    put32(tail, 0x07064b50);
    put32(tail, 0);
    put64(tail, record_at);
    put32(tail, 1);
  }
  put32(tail, 0x06054b50);
  put16(tail, 0);
  put16(tail, 0);
  put16(tail, zip64 ? 0xFFFF : static_cast<uint16_t>(count));
  put16(tail, zip64 ? 0xFFFF : static_cast<uint16_t>(count));
  put32(tail, zip64 ? MAX32 : static_cast<uint32_t>(directory_size));
  put32(tail, zip64 ? MAX32 : static_cast<uint32_t>(directory_start));
  put16(tail, 0);
  if (auto out = emit(tail.data(), tail.size()); !out) return out;
  return flush();
}

}  // namespace tavrin::song_export
