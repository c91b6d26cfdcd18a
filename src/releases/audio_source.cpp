#include "releases/audio_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/command_error.hpp"

namespace tavrin::releases {

std::expected<regular_file::OpenFile, SourceFailure> open_audio_source(const std::string& path) {
  regular_file::OpenFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    // O_NOFOLLOW answers a link as its last part with ELOOP.
    if (errno == ELOOP) return std::unexpected(SourceFailure{RefusedSource::Link});
    return std::unexpected(SourceFailure{RefusedSource::System, errno});
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(SourceFailure{RefusedSource::System, errno});
  if (S_ISDIR(info.st_mode)) return std::unexpected(SourceFailure{RefusedSource::Folder});
  if (!S_ISREG(info.st_mode)) return std::unexpected(SourceFailure{RefusedSource::NotAFile});
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

std::string source_failure_text(const SourceFailure& failure, std::string_view path) {
  switch (failure.reason) {
    case RefusedSource::Link:
      return fmt::format("The mix file {} is a link to another file. Put the audio file itself there, then try again.",
                         path);
    case RefusedSource::Folder:
      return fmt::format("The mix file {} is a folder, not an audio file. Choose the exported audio file itself.",
                         path);
    case RefusedSource::NotAFile:
      return fmt::format(
          "The mix file {} is not an ordinary file (a pipe or a device). Choose the exported audio file itself.",
          path);
    case RefusedSource::System:
      break;
  }
  return os_error_text(failure.error);
}

}  // namespace tavrin::releases
