// A producer's audio file opened once, for every reader of a mix (packages, listening copies, the
// page's player): no part of its path is followed as a link and only a regular file is kept, so
// the file that was checked is the file that is read. Checking a path and opening it again, or
// following a folder swapped for a link on the way, would let any readable file of this computer
// into a package.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/regular_file.hpp"

namespace tavrin::releases {

enum class RefusedSource : uint8_t { Link, LinkedFolder, Folder, NotAFile, System };

struct SourceFailure {
  RefusedSource reason;
  int error = 0;  // errno when the reason is System
};

// A mix opened once, with the path it was opened by (for names and messages only). Entries of the
// same file share the descriptor; each reader starts from the file's start.
struct OpenedSource {
  std::filesystem::path path;
  std::shared_ptr<const regular_file::OpenFile> file;

  int fd() const { return file->get(); }
};

// Opened without following any link and without blocking (a FIFO never holds the caller), then kept
// only when the opened descriptor is a regular file; reads block as usual afterwards.
std::expected<regular_file::OpenFile, SourceFailure> open_audio_source(const std::string& path);

// What the producer is told, naming the file as given; System gives the system's message only.
std::string source_failure_text(const SourceFailure& failure, std::string_view path);

}  // namespace tavrin::releases
