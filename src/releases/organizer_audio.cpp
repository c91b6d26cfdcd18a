/*
 * Accepts an audio path by its extension, opens the file and reports its size together with the
 * open handle. The name is tested before the disk is touched, so a path with another extension is
 * never opened.
 */
#include "releases/organizer_audio.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/command_error.hpp"
#include "releases/audio_source.hpp"

namespace tavrin::releases {

bool is_audio_export(std::string_view path) {
  static constexpr std::array<std::string_view, 9> EXTENSIONS = {"wav", "wave", "aif", "aiff", "flac",
                                                                 "mp3", "m4a",  "aac", "ogg"};
  // Without a "/" the search gives npos, and npos + 1 wraps to 0, so the whole path is taken as
  // the name.
  const auto name = path.substr(path.find_last_of('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  // "/music/Mix.v2.WAV" yields "WAV", which is lowered to "wav" and accepted.
  std::string extension(name.substr(dot + 1));
  // Only ASCII letters change, so any non-ASCII extension stays unequal to every accepted one.
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return std::ranges::find(EXTENSIONS, extension) != EXTENSIONS.end();
}

std::expected<OpenedAudio, std::string> read_organizer_audio(const std::string& path) {
  if (!is_audio_export(path)) return std::unexpected(NOT_AUDIO_EXPORT);
  auto failed = [&path](std::string_view detail) {
    return std::unexpected(ctx_file(detail, "AUDIO_READ", "Reading the audio export", path));
  };
  auto file = open_audio_source(path);
  if (!file) return failed(source_failure_text(file.error(), path));
  struct stat info {};
  // Asked of the open descriptor rather than the path, so the size belongs to the file that will
  // be read even if the path is replaced meanwhile.
  if (::fstat(file->get(), &info) != 0) return failed(os_error_text(errno));
  return OpenedAudio{std::move(*file), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace tavrin::releases
