// The run folders of the journal folder as undo, recovery, the latest-run summary and the date
// repair see them: a name of digits, "-", digits holding a journal. Anything else lying there is
// not a run and is passed over.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::organize_execute {

inline constexpr const char* NOT_A_RECORDED_RUN = "That organize run isn't one Tavrin recorded.";

// Digits, "-", digits, nothing else: such an id can never leave the journal folder.
bool is_run_id(std::string_view run_id);
// The journal folder joined with the id, or NOT_A_RECORDED_RUN.
std::expected<std::filesystem::path, std::string> run_dir_for(const std::filesystem::path& journal_root,
                                                              std::string_view run_id);
// The ids of the entries named like a run that hold "log.jsonl", sorted as text.
std::vector<std::string> recorded_runs(const std::filesystem::path& journal_root);
// Writes an empty marker file into the run folder; a failure only means it is missing.
void write_marker(const std::filesystem::path& run_dir, const char* name);
// The whole of a small file of a run folder ("plan.json"), or the system's error text.
std::expected<std::string, std::string> read_run_file(const std::filesystem::path& path);

}  // namespace tavrin::organize_execute
