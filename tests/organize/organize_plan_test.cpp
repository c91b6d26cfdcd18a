/*
 * Pins the JSON text of an organize plan in its one-line and indented forms, and the rule that
 * turns a set path into its folder. The plans are built by hand, so the first two tests depend
 * only on how fields are written: key names, key order, nulls and empty lists. Both forms are
 * parsed and compared, so they may differ in white space alone.
 */
#include "organize/organize_plan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "organize/organize_folder.hpp"

namespace tavrin::organize_plan {
namespace {

TEST(OrganizePlan, EmptyPlanKeepsEveryKey) {
  OrganizePlan plan;
  plan.source = "/Music/Loose";
  plan.destination = "/Music";
  plan.problems.push_back({"/Music/Loose/old.als", LEGACY_SET_REASON});
  // Empty values are written out rather than dropped: lists as [], the unset copyOnlyReason as
  // null. movesNeedSpace is true in a plan nobody has changed.
  EXPECT_EQ(plan_compact_text(plan),
            R"({"source":"/Music/Loose","destination":"/Music","sourceIsLoose":false,"projects":[],"deleteAfter":[],)"
            R"("problems":[{"path":"/Music/Loose/old.als","reason":"Saved in Live 10 or older, which Tavrin can't read safely. )"
            R"(Open it in Live, save it once, then organize it."}],"copyOnlyReason":null,"movesNeedSpace":true,)"
            R"("totals":{"projects":0,"sets":0,"backups":0,"filesMoved":0,"filesCopied":0,"bytesMoved":0,"bytesCopied":0,)"
            R"("setsWithMissing":0,"missingReferences":0,"bytesSets":0}})");
}

TEST(OrganizePlan, CompactAndPrettyFormsCarryTheSameRecord) {
  OrganizePlan plan;
  plan.source = "/Loose";
  plan.destination = "/Out";
  plan.source_is_loose = true;
  plan.copy_only_reason = COPY_ONLY_REASON;
  plan.projects.push_back({"Caf\xC3\xA9", "/Out/Caf\xC3\xA9 Project",
                           {{"/Loose/a.als", "/Out/Caf\xC3\xA9 Project/a.als", false, {}},
                            {"/Loose/Backup/a [1].als", "/Out/Caf\xC3\xA9 Project/Backup/a [1].als", true, {"/gone.wav"}}},
                           {{"/Loose/k.wav", "/Out/Caf\xC3\xA9 Project/Samples/k.wav", FileAction::Copy, 5'000'000'000ULL}}});
  plan.delete_after = {"/Loose/k.wav"};
  plan.totals.files_copied = 1;
  plan.totals.bytes_copied = 5'000'000'000ULL;

  std::string compact = plan_compact_text(plan);
  std::string pretty = plan_file_text(plan);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_NE(pretty.find("\n  \"source\": \"/Loose\",\n"), std::string::npos);
  // ordered_json keeps the keys in the order of the text. Plain json would sort them by name, and
  // the check of the key order below would say nothing about the output.
  auto a = nlohmann::ordered_json::parse(compact), b = nlohmann::ordered_json::parse(pretty);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["projects"][0]["name"], "Caf\xC3\xA9");  // written as UTF-8, not escaped
  EXPECT_NE(compact.find("Caf\xC3\xA9"), std::string::npos);
  EXPECT_EQ(a["projects"][0]["sets"][0]["missing"], nlohmann::ordered_json::array());
  EXPECT_EQ(a["projects"][0]["sets"][1]["isBackup"], true);
  EXPECT_EQ(a["projects"][0]["files"][0]["action"], "copy");
  // Five billion is more than 32 bits can hold (4,294,967,295), so a byte count that was cut short
  // would show here.
  EXPECT_EQ(a["projects"][0]["files"][0]["bytes"].get<uint64_t>(), 5'000'000'000ULL);
  EXPECT_EQ(a["copyOnlyReason"], COPY_ONLY_REASON);
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "destination", "sourceIsLoose", "projects", "deleteAfter", "problems",
                                            "copyOnlyReason", "movesNeedSpace", "totals"}));
}

TEST(OrganizeFolderOf, SetPathsStandForTheirFolder) {
  // The trailing slash goes first, so "/Music/Song.als/" gives "/Music". A set at the root gives
  // "/", and a bare file name gives nothing. Only the ending counts, so "Song.als.bak" is taken
  // for a folder.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"  /Music/Song Project  ", "/Music/Song Project"},
               {"/Music/Song Project/Song.ALS", "/Music/Song Project"},
               {"/Music/Song.als/", "/Music"},
               {"/Song.als", "/"},
               {"Song.als", std::nullopt},
               {"   ", std::nullopt},
               {"/Music/Song.als.bak", "/Music/Song.als.bak"}};
  for (const auto& c : cases) EXPECT_EQ(organize_folder_of(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavrin::organize_plan
