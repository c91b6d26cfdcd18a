/*
 * Opens a mix with links refused along the whole path and sorts a failure into one of five
 * reasons, which a second function turns into the sentence shown to the producer. The reason
 * travels as a value, so a caller can treat a system error differently from a refusal.
 */
#include "releases/audio_source.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "core/command_error.hpp"

namespace tavrin::releases {

std::expected<regular_file::OpenFile, SourceFailure> open_audio_source(const std::string& path) {
  auto opened = regular_file::open_for_reading(path, regular_file::Links::RefuseAnywhere);
  if (opened) return std::move(*opened);
  const auto& failure = opened.error();
  // O_NOFOLLOW answers a link as its last part with ELOOP.
  if (failure.error == ELOOP)
    return std::unexpected(SourceFailure{failure.linked_folder ? RefusedSource::LinkedFolder : RefusedSource::Link});
  // ELOOP was handled above, so another errno is a system error. With errno 0 only the kind of
  // file is left to tell apart.
  if (failure.error != 0) return std::unexpected(SourceFailure{RefusedSource::System, failure.error});
  return std::unexpected(SourceFailure{failure.folder ? RefusedSource::Folder : RefusedSource::NotAFile});
}

std::string source_failure_text(const SourceFailure& failure, std::string_view path) {
  switch (failure.reason) {
    case RefusedSource::Link:
      return fmt::format("The mix file {} is a link to another file. Put the audio file itself there, then try again.",
                         path);
    case RefusedSource::LinkedFolder:
      return fmt::format(
          "The mix file {} is in a folder reached through a link. Move the audio file into an ordinary folder, then "
          "try again.",
          path);
    case RefusedSource::Folder:
      return fmt::format("The mix file {} is a folder, not an audio file. Choose the exported audio file itself.",
                         path);
    case RefusedSource::NotAFile:
      return fmt::format(
          "The mix file {} is not an ordinary file (a pipe or a device). Choose the exported audio file itself.",
          path);
    case RefusedSource::System:
      // System leaves the switch for the errno text, which lacks the path; encode_stream_mp3 adds
      // the name itself.
      break;
  }
  return os_error_text(failure.error);
}

}  // namespace tavrin::releases
