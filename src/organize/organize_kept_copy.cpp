/*
 * Copies the planned sets and the files to be moved into a new folder beside the source, with the
 * journal written ahead of the disk work. keep_copy picks a free folder name, pairs each path with
 * its place in the copy, journals all of that in one batch, and then creates the folders before
 * the files under one flush group. "copyDone" follows the group's flush, so it stands for a
 * complete copy. copy_entries cuts these lines back out of a journal for rolling back.
 */
#include "organize/organize_kept_copy.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_flush.hpp"
#include "sets/file_references.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
using organize_projects::normalize;

// The path below `folder`, or none when it does not lie inside it (both already normalized).
std::optional<fs::path> inside(const fs::path& path, const fs::path& folder) {
  // Compares whole components, so "/a/bc" is not inside "/a/b"; "/a/b/c/d" gives "c/d".
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return std::nullopt;
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  // The folder itself leaves nothing over and counts as not inside.
  if (rest.empty()) return std::nullopt;
  return rest;
}

// Sets first, then moved files, project by project; copied files stay where they are anyway.
std::vector<fs::path> paths_to_copy(const organize_plan::OrganizePlan& plan) {
  std::vector<fs::path> paths;
  for (const auto& project : plan.projects) {
    for (const auto& set : project.sets) paths.emplace_back(set.from);
    for (const auto& file : project.files)
      if (file.action == organize_plan::FileAction::Move) paths.emplace_back(file.from);
  }
  return paths;
}

}  // namespace

std::expected<std::string, std::string> keep_copy(const organize_plan::OrganizePlan& plan, Journal& journal) {
  const fs::path source = normalize(fs::path(plan.source));
  const fs::path parent = source.parent_path();
  // A root is its own parent, so there is no place beside it for a copy.
  if (!source.has_filename() || parent.empty() || parent == source) return std::unexpected(std::string(WHOLE_DRIVE));

  const std::string base = utf8::path_text(source.filename()) + " (before organizing)";
  fs::path copy = parent / base;
  // The plain name is tried first, then the same name with 2, 3 and so on until one is free.
  for (uint64_t n = 2; path_exists(copy); ++n) copy = parent / fmt::format("{} {}", base, n);

  // Every line first, flushed once; the copies are flushed once before "copyDone".
  std::vector<std::pair<fs::path, fs::path>> copies;
  // The copy folder is wanted for itself, so it is created even when no path lies inside the
  // source.
  std::vector<fs::path> wanted{copy};
  for (const auto& path : paths_to_copy(plan)) {
    auto relative = inside(normalize(path), source);
    if (!relative) continue;
    copies.emplace_back(path, copy / *relative);
    wanted.push_back(copies.back().second.parent_path());
  }
  const auto folders = missing_folders(wanted);
  std::vector<Entry> lines{entry::CopyStarted{utf8::path_text(copy)}};
  for (const auto& folder : folders) lines.push_back(entry::CreatedDir{utf8::path_text(folder)});
  for (const auto& [from, to] : copies) lines.push_back(entry::Copied{utf8::path_text(from), utf8::path_text(to), file_state(from)});
  if (auto written = journal.append_all(lines); !written) return std::unexpected(written.error());

  FlushGroup group;
  for (const auto& folder : folders)
    if (auto made = make_folder(folder, group); !made) return std::unexpected(made.error());
  for (const auto& [from, to] : copies)
    if (auto copied = copy_verified(from, to, group); !copied) return std::unexpected(copied.error());
  if (auto flushed = group.finish(); !flushed) return std::unexpected(flushed.error());
  if (auto written = journal.append(entry::CopyDone{}); !written) return std::unexpected(written.error());
  return utf8::path_text(copy);
}

std::vector<Entry> copy_entries(std::span<const Entry> entries) {
  std::vector<Entry> lines;
  bool copying = false;
  for (const auto& line : entries) {
    // The "copyStarted" line is kept too; without one the result is empty.
    if (!copying) {
      copying = std::holds_alternative<entry::CopyStarted>(line);
      if (!copying) continue;
    } else if (std::holds_alternative<entry::ProjectStarted>(line) || std::holds_alternative<entry::RunEnded>(line)) {
      break;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tavrin::organize_execute
