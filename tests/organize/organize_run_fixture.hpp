// The loose folder organize runs are tried on, its plan, a history hook that records and can
// fail, and the journal of a run read back as op names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/als_writer.hpp"
#include "organize/organize_history_hook.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_survey.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {

// Loose: Song (a version and a backup), Other (a sample from outside), optionally Third; kick.wav
// shared by Song and Other (copied into both), pad.wav used by Song v2 only (moved).
struct LooseTree {
  std::filesystem::path root, loose, outside;

  explicit LooseTree(const std::filesystem::path& at, bool third = false)
      : root(at), loose(at / "Loose"), outside(at / "Elsewhere" / "vox.wav") {
    als::write_sample(loose / "Samples" / "kick.wav", 1000);
    als::write_sample(loose / "Samples" / "kick.wav.asd", 10);
    als::write_sample(loose / "Samples" / "pad.wav", 500);
    als::write_sample(outside, 300);
    const als::Ref kick{"", "Samples/kick.wav", "1"};
    als::write_set(loose / "Song.als", {kick});
    als::write_set(loose / "Song v2.als", {als::Ref{"", "Samples/pad.wav", "1"}});
    als::write_set(loose / "Song [2024-03-01 120000].als", {kick});
    als::write_set(loose / "Other.als", {kick, als::absolute(outside)});
    if (third) {
      als::write_sample(loose / "Samples" / "hat.wav", 700);
      als::write_set(loose / "Third.als", {als::Ref{"", "Samples/hat.wav", "1"}});
    }
  }

  organize_plan::OrganizePlan plan() const {
    auto plan = organize_projects::plan_organize_into(loose, std::nullopt, std::nullopt);
    EXPECT_TRUE(plan) << plan.error();
    return plan ? *plan : organize_plan::OrganizePlan{};
  }
};

// Records each call as "move N" / "restore N"; fails a chosen one with a chosen text.
struct FakeHistory : organize_execute::HistoryHook {
  std::vector<std::string> calls;
  std::optional<uint64_t> fail_move;
  std::optional<std::string> fail_restore;
  std::optional<uint64_t> fail_restore_only;  // that index alone; every index when none
  std::function<void(uint64_t)> on_move = [](uint64_t) {};

  std::expected<void, std::string> move_history(std::string_view, uint64_t index,
                                                const organize_plan::PlannedProject&) override {
    calls.push_back("move " + std::to_string(index));
    on_move(index);
    if (fail_move == index) return std::unexpected(std::string("the library is busy"));
    return {};
  }
  std::expected<void, std::string> restore_history(std::string_view, uint64_t index) override {
    calls.push_back("restore " + std::to_string(index));
    if (fail_restore && (!fail_restore_only || fail_restore_only == index)) return std::unexpected(*fail_restore);
    return {};
  }
};

inline std::string op_of(const organize_execute::Entry& entry) {
  std::string line = organize_execute::entry_line(entry);
  auto start = line.find(":\"") + 2;
  return line.substr(start, line.find('"', start) - start);
}

inline std::vector<std::string> ops_of(const std::vector<organize_execute::Entry>& entries) {
  std::vector<std::string> ops;
  for (const auto& entry : entries) ops.push_back(op_of(entry));
  return ops;
}

// The journal of the only run in the journal folder.
inline std::vector<organize_execute::Entry> only_journal(const std::filesystem::path& journal_dir) {
  for (const auto& run : std::filesystem::directory_iterator(journal_dir)) {
    auto journal = organize_execute::Journal::open(run.path() / organize_execute::JOURNAL_FILE);
    EXPECT_TRUE(journal) << journal.error();
    return journal ? journal->entries() : std::vector<organize_execute::Entry>{};
  }
  ADD_FAILURE() << "no run folder";
  return {};
}

}  // namespace tavrin::test
