// The command that lists a project's sets for the interface (relinking a take, the Key & BPM
// reader): the sets lying directly in the project's folder, by name and path.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sets/set_listing.hpp"

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::als_listing {

// One reply row: a set's name and full path (its modification time is not sent).
struct AlsFileInfo {
  std::string name;
  std::string path;
};

AlsFileInfo info_of(const set_listing::AlsFile& file);
void to_json(nlohmann::ordered_json& out, const AlsFileInfo& info);

// Registers `list_project_als_files`.
void register_als_listing_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::als_listing
