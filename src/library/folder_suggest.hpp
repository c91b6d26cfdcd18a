// Music-folder suggestions: folders holding Live projects the library does not know yet, where
// the producer has worked first, then the usual places. Reads folders; stores and changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::library::folder_suggest {

enum class SuggestionSource { Captured, Usual };

struct FolderSuggestion {
  std::string path;
  std::string name;
  uint64_t new_songs = 0;
  SuggestionSource source = SuggestionSource::Usual;
};

// The usual places in order; entries whose base folder is unknown are left out.
std::vector<std::filesystem::path> usual_locations(const std::optional<std::filesystem::path>& documents,
                                                   const std::optional<std::filesystem::path>& music,
                                                   const std::optional<std::filesystem::path>& home);

// At most three suggestions, best first. `project_paths`: every library project's Live path,
// archived ones included.
std::vector<FolderSuggestion> suggest(const std::vector<std::string>& captured_set_paths,
                                      const std::vector<std::filesystem::path>& usual_places,
                                      const std::vector<std::string>& project_paths);

// The reply's JSON text: [{"path","name","newSongs","source"}, …].
std::string to_json_text(const std::vector<FolderSuggestion>& suggestions);

}  // namespace tavrin::library::folder_suggest
