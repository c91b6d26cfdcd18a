#include "store/project_keys.hpp"

#include <algorithm>

#include "core/unicode_text.hpp"

namespace tavrin::storage {
namespace {

std::string_view without_trailing(std::string_view text, std::string_view separators) {
  while (!text.empty() && separators.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// The last component (trailing separators do not count) and everything before it.
struct Split {
  std::string_view parent;
  std::string_view name;
};

Split split_last(std::string_view path, std::string_view separators) {
  std::string_view trimmed = without_trailing(path, separators);
  size_t slash = trimmed.find_last_of(separators);
  if (slash == std::string_view::npos) return {std::string_view(), trimmed};
  std::string_view parent = trimmed.substr(0, slash);
  std::string_view parent_trimmed = without_trailing(parent, separators);
  // The parent of "/Song.als" is the root itself.
  if (parent_trimmed.empty()) parent_trimmed = trimmed.substr(0, 1);
  return {parent_trimmed, trimmed.substr(slash + 1)};
}

// The extension of a component: after its last ".", none for ".." or a name that begins with
// its only ".".
std::optional<std::string_view> extension_of(std::string_view name) {
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_als_extension(std::string_view extension) {
  if (extension.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(extension[0]) == 'a' && lower(extension[1]) == 'l' && lower(extension[2]) == 's';
}

void replace_backslashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

bool is_absent_text(std::string_view trimmed) { return trimmed.empty() || trimmed == "0"; }

}  // namespace

std::optional<std::string> project_folder_key(std::string_view path) {
  std::string_view trimmed = unicode_text::trim(path);
  if (trimmed.empty()) return std::nullopt;
  // A set path keys as its folder. Backslashes count as separators here too, so that a
  // Windows set path agrees with the key of its folder given on its own.
  Split split = split_last(trimmed, "/\\");
  auto extension = extension_of(split.name);
  std::string text(extension && is_als_extension(*extension) ? split.parent : trimmed);
  replace_backslashes(text);
  if (text.starts_with("//?/UNC/"))
    text.replace(0, 8, "//");
  else if (text.starts_with("//?/"))
    text.erase(0, 4);
  text = std::string(without_trailing(text, "/"));
  text = unicode_text::to_lower(text);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> project_name_from_path(std::string_view path) {
  std::string_view name = split_last(path, "/").name;
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  std::string_view trimmed = unicode_text::trim(stem);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string fallback_project_display_name(std::optional<std::string_view> name,
                                          std::optional<std::string_view> path) {
  if (name) {
    std::string_view trimmed = unicode_text::trim(*name);
    if (!is_absent_text(trimmed)) return std::string(trimmed);
  }
  if (path) {
    std::string_view trimmed = unicode_text::trim(*path);
    if (!is_absent_text(trimmed)) {
      if (auto from_path = project_name_from_path(trimmed)) return *from_path;
    }
  }
  return UNTITLED_PROJECT_NAME;
}

namespace organize {

std::string file_key(std::string_view path) {
  std::string text(unicode_text::trim(path));
  replace_backslashes(text);
  return unicode_text::to_lower(without_trailing(text, "/"));
}

}  // namespace organize
}  // namespace tavrin::storage
