// Audio files the organizer owns (copies an import made). Their paths come back from the
// interface, so a file is removed only when it really lies in the assets folder's "imports".
#pragma once

#include <filesystem>
#include <string>

namespace tavrin::releases {

// A regular file (not a link) whose real parent folder is "imports" or a folder inside it.
bool is_owned_import(const std::filesystem::path& assets_dir, const std::filesystem::path& path);

// Removes the file when it is an owned import, ignoring failures; any other path is kept and
// a warning naming only the file is logged.
void remove_owned_audio(const std::filesystem::path& assets_dir, const std::string& path);

}  // namespace tavrin::releases
