#include "organize/organize_rollback.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_flush.hpp"
#include "organize/organize_history_hook.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;

void note(std::vector<std::string>& problems, const StepResult& result) {
  if (!result) problems.push_back(result.error());
}

// rmdir(2) removes only an empty folder: one still holding anything (or not a folder) stays.
void remove_empty_folder(const fs::path& folder) { ::rmdir(folder.c_str()); }

// A copy cut short leaves a hidden sibling of its target; it is ours, so it goes.
void drop_partials(std::initializer_list<const fs::path*> targets) {
  for (const auto* target : targets) (void)remove_if_present(partial_copy_path(*target));
}

void put_back_beside(const fs::path& current, const fs::path& original, bool move, std::vector<std::string>& problems,
                     std::vector<std::string>& restored_beside) {
  auto restored = restore_beside(current, original, move);
  if (restored) restored_beside.push_back(std::move(*restored));
  else problems.push_back(std::move(restored.error()));
}

// A name that is there, a link whose file is gone included.
bool present(const fs::path& path) { return path_exists(path) || is_link(path); }

std::string kept_changed(std::string_view path) {
  return fmt::format("{} changed after Tavrin wrote it, so it was kept.", path);
}

std::string saved_again(std::string_view original, std::string_view archived) {
  return fmt::format("{} was saved again after Tavrin started organizing it, so your save stays there; the set as it was "
                     "before is kept at {}.",
                     original, archived);
}

// True when the file at `to` still has the size and date the copy was given: the copy Tavrin made.
bool as_copied(const entry::Copied& line, const fs::path& to) {
  auto now = file_state(to);
  return line.source && now && *now == *line.source;
}

void undo_copied(const entry::Copied& line, std::vector<std::string>& problems) {
  fs::path from(line.from), to(line.to);
  drop_partials({&to});
  if (!present(to)) return;
  const bool source_there = path_exists(from);
  if (source_there && same_contents(from, to)) {
    note(problems, remove_if_present(to));
  } else if (!as_copied(line, to)) {
    // A copy that no longer matches its source and was changed since may be the only one.
    problems.push_back(kept_changed(line.to));
  } else if (source_there) {
    // Untouched, while the source was saved again since: the producer's save is the newer one.
    note(problems, remove_if_present(to));
  } else {
    problems.push_back(fmt::format("{} was kept, because {} it was copied from isn't there any more.", line.to,
                                   line.from));
  }
}

void undo_moved(const entry::Moved& line, std::vector<std::string>& problems, std::vector<std::string>& beside) {
  fs::path from(line.from), to(line.to);
  drop_partials({&from, &to});
  if (!present(to)) return;
  if (!present(from)) note(problems, move_file(to, from));
  else if (same_contents(from, to)) note(problems, remove_if_present(to));
  else put_back_beside(to, from, true, problems, beside);
}

void undo_archived(const entry::Archived& line, std::vector<std::string>& problems) {
  fs::path from(line.from), to(line.to);
  drop_partials({&from, &to});
  bool archived = present(to), at_original_place = present(from);
  if (!archived) {
    if (!at_original_place)
      problems.push_back(fmt::format("{} is missing and Tavrin has no archived copy of it", line.from));
    return;
  }
  if (!at_original_place) {
    // An archived link comes back as the link it was.
    FlushGroup group;
    auto copied = is_link(to) ? copy_link(to, from, group) : copy_verified(to, from, group);
    if (copied) copied = group.finish();
    note(problems, copied ? remove_if_present(to) : copied);
  } else if (same_contents(from, to)) {
    note(problems, remove_if_present(to));
  } else {
    // Only the producer writes at the original place once Tavrin has its copy: what is there now
    // is a newer save. It stays, and the set as it was stays in the run's folder.
    problems.push_back(saved_again(line.from, line.to));
  }
}

// What the run wrote at a set's path, from its "setVerified" line; none in journals that have
// no such line for it.
std::optional<Fingerprint> written_print(std::span<const Entry> entries, std::string_view path) {
  for (const auto& line : entries)
    if (auto* verified = std::get_if<entry::SetVerified>(&line); verified && verified->path == path)
      return Fingerprint{verified->bytes, verified->crc};
  return std::nullopt;
}

}  // namespace

std::vector<ProjectSpan> project_spans(std::span<const Entry> entries) {
  std::vector<ProjectSpan> spans;
  auto mark = [&](uint64_t index, bool ProjectSpan::*flag) {
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
      if (it->index == index) {
        (*it).*flag = true;
        return;
      }
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& line = entries[i];
    if (std::holds_alternative<entry::RunStarted>(line) || std::holds_alternative<entry::RunEnded>(line)) continue;
    if (auto* started = std::get_if<entry::ProjectStarted>(&line)) {
      spans.push_back({started->name, started->index, i, i + 1});
    } else if (auto* done = std::get_if<entry::ProjectDone>(&line)) {
      mark(done->index, &ProjectSpan::done);
    } else if (auto* rolled = std::get_if<entry::ProjectRolledBack>(&line)) {
      mark(rolled->index, &ProjectSpan::rolled_back);
    } else if (auto* undone = std::get_if<entry::ProjectUndone>(&line)) {
      mark(undone->index, &ProjectSpan::undone);
    } else if (!spans.empty() && !spans.back().done && !spans.back().rolled_back) {
      spans.back().end = i + 1;
    }
  }
  return spans;
}

std::vector<std::string> roll_back(std::span<const Entry> entries, std::string_view run_id, HistoryHook* hook,
                                   std::vector<std::string>& restored_beside) {
  std::vector<std::string> problems;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (auto* created = std::get_if<entry::CreatedDir>(&*it)) {
      remove_empty_folder(created->path);
    } else if (auto* copied = std::get_if<entry::Copied>(&*it)) {
      undo_copied(*copied, problems);
    } else if (auto* wrote = std::get_if<entry::WroteSet>(&*it)) {
      fs::path path(wrote->path);
      drop_partials({&path});
      if (!present(path)) continue;
      auto written = written_print(entries, wrote->path);
      auto now = fingerprint(path);
      if (!written || (now && *now == *written)) note(problems, remove_if_present(path));
      else problems.push_back(kept_changed(wrote->path));
    } else if (auto* moved = std::get_if<entry::Moved>(&*it)) {
      undo_moved(*moved, problems, restored_beside);
    } else if (auto* archived = std::get_if<entry::Archived>(&*it)) {
      undo_archived(*archived, problems);
    } else if (auto* history = std::get_if<entry::HistoryMoved>(&*it)) {
      if (!hook) problems.push_back("Tavrin's history for this project couldn't be put back");
      else note(problems, hook->restore_history(run_id, history->index));
    }
  }
  return problems;
}

std::expected<std::string, std::string> restore_beside(const fs::path& current, const fs::path& original, bool move) {
  fs::path folder = original.parent_path();
  std::string stem = original.stem().string();
  std::string extension = original.extension().string();
  fs::path candidate;
  for (uint64_t n = 1;; ++n) {
    std::string label = n == 1 ? "(restored)" : fmt::format("(restored {})", n);
    candidate = folder / fmt::format("{} {}{}", stem, label, extension);
    if (!path_exists(candidate)) break;
  }
  if (move) {
    if (auto moved = move_file(current, candidate); !moved) return std::unexpected(moved.error());
  } else {
    if (auto copied = copy_verified(current, candidate); !copied) return std::unexpected(copied.error());
    if (auto removed = remove_if_present(current); !removed) return std::unexpected(removed.error());
  }
  return utf8::path_text(candidate);
}

}  // namespace tavrin::organize_execute
