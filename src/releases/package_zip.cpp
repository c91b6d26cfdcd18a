/*
 * Writes a release package as an uncompressed ZIP, to a path or to a descriptor the caller holds.
 * write_zip_to sends each entry through write_entry, which puts down a local header and the
 * content and remembers a CentralEntry; from these the central directory and the end record are
 * built. Files are read twice, because the header with checksum and size precedes the data.
 * Offsets come from the descriptor's current position, so nothing else may move it meanwhile.
 * Dates and attributes are constant, so they add no differences between two archives of the same
 * content.
 */
#include "releases/package_zip.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>
#include <libdeflate.h>

#include "core/command_error.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "releases/audio_source.hpp"

namespace tavrin::release_package {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, std::string>;

constexpr uint16_t VERSION = 20;  // version needed, and made by (high byte 0: MS-DOS attributes)
// Bit 11 of the ZIP flags, which declares the entry name to be UTF-8.
constexpr uint16_t UTF8_NAME = 0x0800;
constexpr uint16_t STORED = 0;
constexpr uint16_t DOS_TIME_MIDNIGHT = 0;
// The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0: 0 + (1 << 5) + 1 =
// 0x21.
constexpr uint16_t DOS_DATE_1980_01_01 = 0x0021;
// Also the size of the buffer both passes share. measure reads up to FIRST_PASS_CHUNK bytes into
// it, so that constant must not be larger than this one.
constexpr std::size_t COPY_CHUNK = 1024 * 1024;

constexpr const char* TOO_MANY = "The release contains too many files for a portable ZIP.";
constexpr const char* NAME_TOO_LONG = "A packaged filename is too long.";
constexpr const char* PAST_LIMIT = "The release package exceeds the portable ZIP limit.";
constexpr const char* ENTRY_TOO_LARGE = "A release asset exceeds the 4 GB portable ZIP limit.";

// What the central directory must repeat about an entry. The local header is built from the same
// object, so the two cannot disagree.
struct CentralEntry {
  std::string name;
  uint32_t crc = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
};

// ZIP numbers are little-endian: 0x0021 is written as the bytes 21 00.
void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::expected<void, int> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Result write_bytes(int fd, std::string_view bytes) {
  if (auto written = write_all(fd, bytes.data(), bytes.size()); !written)
    return std::unexpected(os_error_text(written.error()));
  return {};
}

// A read that retries interruptions; the byte count, or the error number.
std::expected<std::size_t, int> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Offsets are 32-bit fields here, so a position past MAX_ZIP32 is an error instead of being cut
// short. The descriptor must be seekable; on a pipe lseek fails.
std::expected<uint32_t, std::string> position(int fd) {
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return std::unexpected(fmt::format("Failed to build release package: {}", os_error_text(errno)));
  if (static_cast<uint64_t>(at) > MAX_ZIP32) return std::unexpected(PAST_LIMIT);
  return static_cast<uint32_t>(at);
}

// The size has 64 bits so that write_entry can see a file that is too large before narrowing it to
// the header's 32.
struct Measured {
  uint32_t crc = 0;
  uint64_t size = 0;
};

// The first pass over a source file: its CRC-32 and size.
std::expected<Measured, std::string> measure(int source, const fs::path& path, std::vector<char>& buffer) {
  Measured measured;
  // The descriptor may stand anywhere after earlier reads, so each pass rewinds it.
  if (::lseek(source, 0, SEEK_SET) != 0)
    return std::unexpected(fmt::format("Failed to read {}: {}", utf8::path_text(path), os_error_text(errno)));
  for (;;) {
    auto got = read_some(source, buffer.data(), FIRST_PASS_CHUNK);
    if (!got)
      return std::unexpected(fmt::format("Failed to read {}: {}", utf8::path_text(path), os_error_text(got.error())));
    if (*got == 0) return measured;
    // Feeding the previous result back in gives the checksum of the whole file, whatever the chunk
    // sizes were.
    measured.crc = static_cast<uint32_t>(libdeflate_crc32(measured.crc, buffer.data(), *got));
    measured.size += *got;
  }
}

// The second pass: exactly the measured bytes copied into the archive, their CRC computed again
// on the way, so a source that changed between the passes never leaves a header that lies.
Result copy_measured(int fd, int source, const fs::path& path, const Measured& measured, std::vector<char>& buffer) {
  auto failed = [&](std::string_view detail) {
    return std::unexpected(fmt::format("Failed to package {}: {}", utf8::path_text(path), detail));
  };
  if (::lseek(source, 0, SEEK_SET) != 0) return failed(os_error_text(errno));
  uint32_t crc = 0;
  uint64_t left = measured.size;
  while (left > 0) {
    // Capped by what is left, so a source that has grown cannot push more bytes into the archive
    // than its header states. With 2.5 MiB measured, the reads ask for at most 1, 1 and 0.5 MiB if
    // each is filled.
    auto got = read_some(source, buffer.data(), static_cast<std::size_t>(std::min<uint64_t>(left, buffer.size())));
    if (!got) return failed(os_error_text(got.error()));
    // The file ended before the measured size, so it has shrunk since the first pass.
    if (*got == 0) return failed(SOURCE_CHANGED);
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, buffer.data(), *got));
    if (auto written = write_all(fd, buffer.data(), *got); !written) return failed(os_error_text(written.error()));
    left -= *got;
  }
  // Tries to read one byte past the measured end. A file that was only appended to has a matching
  // checksum over the copied part, and just this read reveals it.
  char extra = 0;
  auto more = read_some(source, &extra, 1);
  if (!more) return failed(os_error_text(more.error()));
  if (*more != 0 || crc != measured.crc) return failed(SOURCE_CHANGED);
  return {};
}

// The fields both headers share, from the flags to the extra field's length.
void put_entry_fields(std::string& out, const CentralEntry& entry) {
  put16(out, UTF8_NAME);
  put16(out, STORED);
  put16(out, DOS_TIME_MIDNIGHT);
  put16(out, DOS_DATE_1980_01_01);
  // Checksum and sizes stand here already, which is why the content has to be measured before its
  // header is written.
  put32(out, entry.crc);
  put32(out, entry.size);  // compressed
  put32(out, entry.size);  // uncompressed
  put16(out, static_cast<uint16_t>(entry.name.size()));
  put16(out, 0);  // extra field
}

std::string local_header(const CentralEntry& entry) {
  std::string header;
  // The fixed part is 30 bytes: signature 4, version 2 and the shared fields 24.
  header.reserve(30 + entry.name.size());
  // Little-endian order turns this into the bytes "PK" 03 04.
  put32(header, 0x04034b50);
  put16(header, VERSION);
  put_entry_fields(header, entry);
  header += entry.name;
  return header;
}

void append_central_header(std::string& out, const CentralEntry& entry) {
  put32(out, 0x02014b50);
  put16(out, VERSION);  // made by
  put16(out, VERSION);  // needed
  put_entry_fields(out, entry);
  put16(out, 0);  // comment
  put16(out, 0);  // disk number start
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  // Where the entry's local header begins, which is how a reader finds the content from the
  // directory.
  put32(out, entry.offset);
  out += entry.name;
}

std::string end_record(std::size_t count, uint32_t start, uint32_t end) {
  std::string out;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count appears twice, for this disk and for the whole archive, which are the same in a
  // single-part ZIP. The cast depends on check_entry_count having limited the number.
  put16(out, static_cast<uint16_t>(count));
  put16(out, static_cast<uint16_t>(count));
  // The directory's size in bytes, followed by its offset. A directory from 140 to 196 is recorded
  // as size 56, start 140.
  put32(out, end - start);
  put32(out, start);
  put16(out, 0);
  return out;
}

Result write_entry(int fd, const PackageEntry& entry, std::vector<CentralEntry>& central, std::vector<char>& buffer,
                   const BetweenPasses& between_passes) {
  if (entry.name.size() > MAX_ZIP_NAME_BYTES) return std::unexpected(NAME_TOO_LONG);
  // Taken before the header is written. If an entry at 0 has a 10-byte name and 100 bytes of
  // content, the next one starts at 30 + 10 + 100 = 140.
  auto offset = position(fd);
  if (!offset) return std::unexpected(offset.error());

  const auto* bytes = std::get_if<std::string>(&entry.content);
  const auto* source = std::get_if<releases::OpenedSource>(&entry.content);
  Measured measured;
  // Content held in memory cannot change between header and body, so one checksum is enough and no
  // second check follows.
  if (bytes) {
    measured = {static_cast<uint32_t>(libdeflate_crc32(0, bytes->data(), bytes->size())), bytes->size()};
  } else {
    auto first_pass = measure(source->fd(), source->path, buffer);
    if (!first_pass) return std::unexpected(first_pass.error());
    measured = *first_pass;
  }
  if (measured.size > MAX_ZIP32) return std::unexpected(ENTRY_TOO_LARGE);

  CentralEntry kept{entry.name, measured.crc, static_cast<uint32_t>(measured.size), *offset};
  if (auto written = write_bytes(fd, local_header(kept)); !written) return written;
  if (bytes) {
    if (auto written = write_bytes(fd, *bytes); !written) return written;
  } else {
    // Called for file sources only, after the header is written and before the file is read again.
    if (between_passes) between_passes(source->path);
    if (auto copied = copy_measured(fd, source->fd(), source->path, measured, buffer); !copied) return copied;
  }
  // Recorded only once the content is complete, so the directory lists no half-written entry.
  central.push_back(std::move(kept));
  return {};
}

}  // namespace

Result check_entry_count(const ReleasePackage& package) {
  if (package.entries.size() > MAX_ZIP_ENTRIES) return std::unexpected(TOO_MANY);
  return {};
}

Result write_zip_to(int fd, const ReleasePackage& package, const BetweenPasses& between_passes) {
  // Checked before the first byte, as the end record has only 16 bits for the count.
  if (auto fits = check_entry_count(package); !fits) return fits;
  std::vector<CentralEntry> central;
  central.reserve(package.entries.size());
  std::vector<char> buffer(COPY_CHUNK);
  for (const auto& entry : package.entries)
    if (auto written = write_entry(fd, entry, central, buffer, between_passes); !written) return written;

  // The directory begins where the last entry ended. For an empty package start and end are equal
  // and only the end record is written.
  auto start = position(fd);
  if (!start) return std::unexpected(start.error());
  std::string directory;
  for (const auto& entry : central) append_central_header(directory, entry);
  if (auto written = write_bytes(fd, directory); !written) return written;
  // Measured after the directory is written, so this call also refuses an archive whose directory
  // runs past the limit.
  auto end = position(fd);
  if (!end) return std::unexpected(end.error());
  if (auto written = write_bytes(fd, end_record(central.size(), *start, *end)); !written) return written;
  // Success is reported only after the system has confirmed that the data was flushed to storage.
  if (::fdatasync(fd) != 0) return std::unexpected(fmt::format("Failed to finish release package: {}", os_error_text(errno)));
  return {};
}

Result write_zip(const fs::path& target, const ReleasePackage& package, const BetweenPasses& between_passes) {
  // Asked before opening, because O_TRUNC would empty an existing target for a package that is
  // refused anyway. write_zip_to asks again for callers that bring their own descriptor.
  if (auto fits = check_entry_count(package); !fits) return fits;
  regular_file::OpenFile file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(fmt::format("Failed to create release package: {}", os_error_text(errno)));
  return write_zip_to(file.get(), package, between_passes);
}

}  // namespace tavrin::release_package
