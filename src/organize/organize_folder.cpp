#include "organize/organize_folder.hpp"

#include <filesystem>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "sets/set_listing.hpp"

namespace tavrin {

std::optional<std::string> organize_folder_of(std::string_view path) {
  std::string trimmed(unicode_text::trim(path));
  std::filesystem::path p{trimmed};
  // "Song.als/" still names the set: look at the last component without trailing slashes.
  std::string last = trimmed;
  while (last.size() > 1 && last.back() == '/') last.pop_back();
  std::filesystem::path set{last};
  if (set_listing::has_als_extension(set)) p = set.parent_path();
  std::string text = utf8::path_text(p);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace tavrin
