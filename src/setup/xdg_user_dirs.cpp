/*
 * Finds the user's Music folder from the desktop's user-dirs.dirs file. The parser works on text
 * alone and picks one XDG_<name>_DIR assignment out of it; the lookup around it locates and reads
 * the file, then falls back to a fixed folder when the parser yields nothing.
 */
#include "setup/xdg_user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrin::setup {

std::optional<std::filesystem::path> parse_user_dir(std::string_view dirs_file, std::string_view name,
                                                    const std::filesystem::path& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<std::filesystem::path> found;
  size_t start = 0;
  // The <= gives text ending in a newline one last empty line, which matches nothing; after it,
  // start is size + 1 and the loop ends.
  while (start <= dirs_file.size()) {
    size_t end = dirs_file.find('\n', start);
    if (end == std::string_view::npos) end = dirs_file.size();
    std::string_view line = dirs_file.substr(start, end - start);
    start = end + 1;
    auto skip_blanks = [&] {
      while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    skip_blanks();
    // Requiring "=" right after the key and blanks rejects longer names: "XDG_MUSIC_DIRS=" leaves
    // "S=" and is skipped.
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    bool relative_to_home = false;
    if (line.starts_with("$HOME")) {
      line.remove_prefix(5);
      // "$HOMEWORK/x" leaves "WORK/x" and is skipped, since it names another variable. "$HOME"
      // alone leaves the closing quote and passes.
      if (!line.empty() && line[0] != '/' && line[0] != '"') continue;
      relative_to_home = true;
    } else if (!line.starts_with('/')) {
      continue;  // the scheme allows only "$HOME/…" or absolute values
    }
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    // Without a closing quote the line is ignored and an earlier valid assignment stays in force.
    if (!closed) continue;
    std::filesystem::path path = relative_to_home ? home.native() + value : value;
    // A value equal to the home folder means the folder is switched off.
    if (std::filesystem::path(path).lexically_normal() == std::filesystem::path(home).lexically_normal() ||
        (path / "").lexically_normal() == (std::filesystem::path(home) / "").lexically_normal()) {
      // Drops an earlier value too: "$HOME/Tunes" followed by "$HOME/" gives none. The second
      // comparison above catches that trailing slash, because appending an empty part makes both
      // sides end in one.
      found.reset();
      continue;
    }
    found = path;  // the last assignment wins, as in a shell
  }
  return found;
}

std::filesystem::path music_dir(const std::filesystem::path& home) {
  std::filesystem::path config;
  // An unset, empty or relative XDG_CONFIG_HOME falls through to ~/.config.
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') config = value;
  else config = home / ".config";
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    if (auto music = parse_user_dir(text.str(), "MUSIC", home)) return *music;
  }
  return home / "Music";
}

}  // namespace tavrin::setup
