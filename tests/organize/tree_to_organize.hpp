// A loose tree ready for a real organize run: its plan, a snapshot taken before, a journal folder
// and a recording history; what the undo and recovery suites start from.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

#include "organize/organize_executor.hpp"
#include "organize_run_fixture.hpp"
#include "support/tree_snapshot.hpp"

namespace tavrin::test {

struct TreeToOrganize {
  TempDir dir;
  LooseTree tree;
  organize_plan::OrganizePlan plan = tree.plan();
  TreeSnapshot before = snapshot_tree(tree.loose);
  std::filesystem::path journal_root = dir / "journal";
  FakeHistory history;

  explicit TreeToOrganize(bool third = true) : tree(dir.path(), third) {}

  std::expected<organize_execute::RunReport, std::string> run(bool keep_copy) {
    std::atomic<bool> cancel{false};
    return organize_execute::execute(
        {.plan = plan, .journal_dir = journal_root, .cancel = cancel, .history = &history, .keep_copy = keep_copy});
  }
  // The loose folder as it was, kept by a run with keep_copy.
  std::filesystem::path copy() const { return tree.root / "Loose (before organizing)"; }
  // How the loose folder differs from the snapshot; "" when it is as it was.
  std::string difference() const { return tree_difference(before, snapshot_tree(tree.loose)); }
};

}  // namespace tavrin::test
