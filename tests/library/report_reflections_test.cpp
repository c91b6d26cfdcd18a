// Report reflections through tavrin-cli: stored as sent, listed oldest first, only the text
// edited, and removed with a take that their take ids name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sets/cli_library.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

struct ReflectionCli : ::testing::Test {
  test::CliLibrary library;

  // Both id lists are sent as text, not as JSON arrays, so a test can also send something that
  // does not parse. The blanks around the reflection's text are there to show whether it is
  // trimmed on the way.
  void add(const std::string& id, uint64_t created_at_ms, const std::string& capture_ids = "[]",
           const std::string& evidence_ids = "[]") {
    library.ok("add_report_reflection", {{"id", id},
                                         {"scopeKey", "next-session:p1"},
                                         {"scopeLabel", "Next session"},
                                         {"context", "What next?"},
                                         {"text", " as typed "},
                                         {"captureIds", capture_ids},
                                         {"evidenceIds", evidence_ids},
                                         {"createdAtMs", created_at_ms}});
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& row : library.ok("list_report_reflections")) ids.push_back(row["id"]);
    return ids;
  }
};

TEST_F(ReflectionCli, ListsByTimeThenIdAndEditsOnlyTheText) {
  EXPECT_EQ(library.ok("list_report_reflections"), json::array());
  add("r-b", 5, "not json");
  add("r-a", 5);
  add("r-c", 1);
  // r-a and r-b share the time 5, and r-b was added first, so it is the id that settles the tie;
  // r-c leads with time 1.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"r-c", "r-a", "r-b"}));
  auto rows = library.ok("list_report_reflections");
  // Row 2 is r-b: the blanks in its text and the list that is not JSON come back exactly as sent.
  EXPECT_EQ(rows[2].dump(),
            R"({"id":"r-b","scope_key":"next-session:p1","scope_label":"Next session","context":"What next?",)"
            R"("text":" as typed ","capture_ids":"not json","evidence_ids":"[]","created_at_ms":5})");

  // A second reflection with a used id is refused rather than written over the first. The later
  // check confirms it: with the time 9 from this call, r-a would no longer stand at index 1.
  EXPECT_EQ(library.error("add_report_reflection", {{"id", "r-a"},
                                                    {"scopeKey", "k"},
                                                    {"scopeLabel", "l"},
                                                    {"context", "c"},
                                                    {"text", "t"},
                                                    {"captureIds", "[]"},
                                                    {"evidenceIds", "[]"},
                                                    {"createdAtMs", 9}}),
            "Failed to save reflection: UNIQUE constraint failed: report_reflections.id");
  EXPECT_EQ(library.ok("update_report_reflection", {{"id", "r-a"}, {"text", "Keep the bass dry"}}), nullptr);
  EXPECT_EQ(library.ok("list_report_reflections")[1]["text"], "Keep the bass dry");
  // An unknown id is an error for an edit, but deleting one succeeds and returns null, as the next
  // call shows.
  EXPECT_EQ(library.error("update_report_reflection", {{"id", "x"}, {"text", "t"}}),
            "[REFLECTION_UPDATE] Saving the reflection: Reflection not found: x");
  EXPECT_EQ(library.ok("delete_report_reflection", {{"id", "x"}}), nullptr);
  EXPECT_EQ(library.ok("delete_report_reflection", {{"id", "r-c"}}), nullptr);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"r-a", "r-b"}));
}

TEST_F(ReflectionCli, DeletingATakeRemovesOnlyReflectionsWhoseTakeIdsNameIt) {
  const std::string project = library.create_project("Song");
  library.add_take(project, "/music/Song.als");  // session-1
  library.add_take(project, "/music/Song.als");  // session-2
  // The deleted take is second in this list, so a match has to look at all the ids and not just
  // the first.
  add("names-it", 1, R"(["session-2","session-1"])");
  add("other-take", 2, R"(["session-2"])");
  add("evidence-only", 3, "[]", R"(["session-1"])");
  // This is the bare id, not a JSON array, so it names no take even though the text is equal.
  add("not-json", 4, "session-1");
  library.ok("delete_saved_session", {{"sessionId", "session-1"}});
  // Of the four, just names-it goes. A take id among the evidence ids does not count, and a list
  // that can't be read keeps its reflection.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"other-take", "evidence-only", "not-json"}));
}

}  // namespace
}  // namespace tavrin
