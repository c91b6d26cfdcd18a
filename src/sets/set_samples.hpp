// The audio files one Live Set of a project uses, for the Key & BPM reader: checked to lie in the
// project's folder, read from the set's file references, resolved and de-duplicated.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sets/file_references.hpp"

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::set_samples {

inline constexpr const char* NOT_A_SET = "That isn't an Ableton set.";
inline constexpr const char* SET_GONE = "That set isn't on disk anymore.";
inline constexpr const char* FOLDER_GONE = "That project's folder isn't on disk anymore.";
inline constexpr const char* NOT_IN_PROJECT = "That set isn't in this project.";
inline constexpr const char* NO_FOLDER = "That project has no folder on disk.";

struct SetSample {
  std::string name;                 // last component of the written path, trimmed
  std::optional<std::string> path;  // the existing file it resolves to
  std::string written_path;         // as the set writes it (relative path first)
};

// Checks that the set lies inside the project folder and lists its samples. The set is read
// through the canonical path that passed the check, never through the path as given.
std::expected<std::vector<SetSample>, std::string> list_set_samples(const std::filesystem::path& project_folder,
                                                                     std::string_view als_path);

// The audio files among the references, in order, each file once.
std::vector<SetSample> samples_from_refs(const std::vector<organize_projects::RawRef>& refs,
                                         const std::filesystem::path& set_folder);

// True when `inner` lies at or below `outer`, compared by whole path components.
bool is_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

void to_json(nlohmann::ordered_json& out, const SetSample& sample);

// Registers `list_set_samples`.
void register_set_samples_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::set_samples
