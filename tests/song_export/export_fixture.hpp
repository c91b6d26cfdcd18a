// Generated Live projects for the song-export suites: sets with file references of every type,
// plug-ins and racks, written gzip-compressed as Live writes them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sets/als_sound_fixture.hpp"
#include "sets/gzip_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::test::song {

namespace fs = std::filesystem;

// A file reference with an explicit RelativePathType; empty `path` leaves the Path value empty.
inline std::string ref(std::string_view type, std::string_view relative, std::string_view path) {
  return "<FileRef>\r\n" + value_tag("RelativePathType", type) + value_tag("RelativePath", relative) +
         value_tag("Path", path) + "</FileRef>\r\n";
}

// A reference as Live 10 and older wrote it: no Path value.
inline std::string legacy_ref(std::string_view relative) {
  return "<FileRef>\r\n" + value_tag("RelativePathType", "3") + "<RelativePath>\r\n<RelativePathElement Dir=\"" +
         std::string(relative) + "\" />\r\n</RelativePath>\r\n</FileRef>\r\n";
}

// An audio track whose clips play the given references.
inline std::string clips_track(std::string_view name, const std::vector<std::string>& refs,
                               std::string_view devices_inner = {}) {
  std::string body;
  for (const auto& r : refs)
    body += "<MainSequencer>\r\n<Sample>\r\n<ArrangerAutomation>\r\n<Events>\r\n<AudioClip Id=\"0\" Time=\"0\">\r\n"
            "<SampleRef>\r\n" + r + "</SampleRef>\r\n</AudioClip>\r\n</Events>\r\n</ArrangerAutomation>\r\n</Sample>\r\n"
            "</MainSequencer>\r\n";
  if (!devices_inner.empty()) body = devices(devices_inner) + body;
  return track("AudioTrack", name, body);
}

inline void write_set(const fs::path& path, std::string_view tracks) {
  fs::create_directories(path.parent_path());
  write_gzip(path, live_set(tracks));
}

inline void write_bytes(const fs::path& path, size_t size, char fill = 'x') {
  write_file(path, std::string(size, fill));
}

}  // namespace tavrin::test::song
