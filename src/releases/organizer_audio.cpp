#include "releases/organizer_audio.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/command_error.hpp"

namespace tavrin::releases {

bool is_audio_export(std::string_view path) {
  static constexpr std::array<std::string_view, 9> EXTENSIONS = {"wav", "wave", "aif", "aiff", "flac",
                                                                 "mp3", "m4a",  "aac", "ogg"};
  const auto name = path.substr(path.find_last_of('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot + 1));
  // Only ASCII letters change, so any non-ASCII extension stays unequal to every accepted one.
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return std::ranges::find(EXTENSIONS, extension) != EXTENSIONS.end();
}

std::expected<OpenedAudio, std::string> read_organizer_audio(const std::string& path) {
  if (!is_audio_export(path)) return std::unexpected(NOT_AUDIO_EXPORT);
  auto failed = [&path](int error) {
    return std::unexpected(ctx_file(os_error_text(error), "AUDIO_READ", "Reading the audio export", path));
  };
  // Without blocking: a FIFO named like a mix must not hold the command.
  regular_file::OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return failed(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  return OpenedAudio{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace tavrin::releases
