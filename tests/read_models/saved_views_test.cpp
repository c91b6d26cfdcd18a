/*
 * Checks the views saved on disk: a view is given back only for the same takes in the same order,
 * under the same stamp, and while the rows it was made from are unchanged. A save builds a report,
 * asks the report service what it was built from, and stores the view with that. Other tests
 * damage the saved file or save many scopes, to see that a bad file counts as no view and that the
 * number of files stays bounded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "read_models/read_models_fixture.hpp"
#include "read_models/report_views.hpp"
#include "read_models/saved_views.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

class SavedViewsTest : public test::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    add_take(THIRD, 3000);
    for (const char* take : {TAKE, OTHER, THIRD})
      event("parameter_changed", 20, {{"track_id", "'1'"}, {"parameter_name", "'Drive'"}, {"parameter_value", "0.5"}},
            take);
    moment("m", "5", 1);
    storage.value = state;
  }

  // A report of the takes built as the program builds it, and its view saved under `stamp`.
  void save(const std::vector<std::string>& takes, const std::string& view, const std::string& stamp = "a") {
    auto built = views.report(storage, takes, {});
    ASSERT_TRUE(built) << built.error();
    // Taken from the service that built the report, which has to be still keeping it. This ties
    // the view to the rows the report was made from.
    auto built_from = views.built_from(*built);
    ASSERT_TRUE(built_from);
    storage::SavedViews(stamp).save(storage, takes, *built_from, view);
  }

  std::optional<std::string> find(const std::vector<std::string>& takes, const std::string& stamp = "a") {
    // Each call makes a new SavedViews, as saving does, so what is found does not depend on an
    // object kept from the save.
    return storage::SavedViews(stamp).find(storage, takes, {});
  }

  fs::path folder() const { return state.db_path->parent_path() / storage::SavedViews::FOLDER; }

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    // The iterator throws if the folder does not exist, so a view has to be saved first. The order
    // of the files is unspecified.
    for (const auto& entry : fs::directory_iterator(folder())) out.push_back(entry.path());
    return out;
  }

  static constexpr const char* THIRD = "session-3000";
  Guarded<StorageState> storage;
  storage::ReportViews views{64u << 20};
};

TEST_F(SavedViewsTest, GivenOnlyWhileEveryTakeAndItsMomentsAreAsTheViewWasMadeFrom) {
  EXPECT_FALSE(find({TAKE, OTHER}));
  save({TAKE, OTHER}, R"({"view":1})");
  EXPECT_EQ(find({TAKE, OTHER}), R"({"view":1})");
  // The same takes in another order are another scope, with no view of its own yet.
  EXPECT_FALSE(find({OTHER, TAKE}));
  EXPECT_FALSE(find({TAKE}));
  EXPECT_FALSE(find({TAKE, OTHER}, "another build"));

  // Private to the user, as everything the program keeps beside the library.
  ASSERT_EQ(files().size(), 1u);
  // The mask leaves the nine access bits and the special ones, so this demands exactly 0600 for
  // the file, and the next check 0700 for the folder.
  EXPECT_EQ(fs::status(files()[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);

  // Each change a take's report would show.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a moment", [&] { moment("n", "6", 2); }},
      {"an event", [&] { event("tempo_changed", 50, {{"bpm", "124"}}, OTHER); }},
      {"a renamed take", [&] { exec("UPDATE sessions SET capture_name = 'Renamed' WHERE id = 'session-1000'"); }},
      {"a take ended", [&] { exec("UPDATE sessions SET ended_at_ms = 9000 WHERE id = 'session-2000'"); }},
  };
  for (const auto& [what, change] : changes) {
    // The changes add up from round to round. Saving anew each time makes the view current again,
    // so a miss below is due to this round's change alone.
    save({TAKE, OTHER}, R"({"view":1})");
    ASSERT_TRUE(find({TAKE, OTHER})) << what;
    change();
    EXPECT_FALSE(find({TAKE, OTHER})) << what;
  }
  save({TAKE, OTHER}, R"({"view":2})");
  EXPECT_EQ(find({TAKE, OTHER}), R"({"view":2})");
}

TEST_F(SavedViewsTest, AFileCutShortOrNotAViewIsNone) {
  save({TAKE}, R"({"periods":[{"items":3}]})");
  const fs::path file = files().at(0);
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The file's first line is kept whole for two of the variants, so that those fail on the view
  // that follows it.
  const std::string first_line = text.substr(0, text.find('\n') + 1);
  // In turn: the last three bytes cut off, text that is not JSON, JSON that is an array and not an
  // object, and an empty line put before the rest.
  for (const std::string& written : {text.substr(0, text.size() - 3), first_line + "not a view", first_line + "[1]",
                                     std::string("\n") + text}) {
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the search below.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << written;
    EXPECT_FALSE(find({TAKE})) << written;
  }
  fs::remove(file);
  // A directory now has the file's name, so the path exists but cannot be read as a file.
  fs::create_directory(file);
  EXPECT_FALSE(find({TAKE}));
}

TEST_F(SavedViewsTest, OnlyTheMostRecentlySavedScopesAreKept) {
  const std::vector<std::vector<std::string>> scopes = {
      {TAKE}, {OTHER}, {THIRD}, {TAKE, OTHER}, {OTHER, TAKE}, {TAKE, THIRD}, {THIRD, TAKE}, {OTHER, THIRD}, {THIRD, OTHER},
      {TAKE, OTHER, THIRD}};
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    save(scopes[i], "{}");
    // Whatever the clock's tick, the one just saved stays.
    EXPECT_TRUE(find(scopes[i])) << i;
    // The first save expects one file. Once i + 1 passes KEPT_FILES the expected count stays
    // there, so each further save has to remove an older file.
    EXPECT_EQ(files().size(), std::min(i + 1, storage::SavedViews::KEPT_FILES)) << i;
  }
}

}  // namespace
}  // namespace tavrin
