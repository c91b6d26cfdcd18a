// Organizing and song export rewrite sets within the budget for reading sets: each text read for a
// rewrite holds its share while it lives, and a rewrite holds one text at a time (the new set is
// compressed as it is spliced and checked once written without the original beside it).
#include <atomic>

#include <gtest/gtest.h>

#include "fixtures/als_writer.hpp"
#include "organize/organize_executor.hpp"
#include "organize/organize_survey.hpp"
#include "sets/set_rewrite.hpp"
#include "song_export/song_export_commands.hpp"
#include "support/own_memory.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr size_t TEXT_BYTES = 32 << 20;

// A set of about TEXT_BYTES of small elements (it compresses to well under a megabyte) that uses
// one sample beside it.
void write_big_set(const fs::path& path) {
  std::string xml = test::als::set_xml({test::als::Ref{"", "Samples/kick.wav", "1"}});
  std::string padding;
  padding.reserve(TEXT_BYTES);
  while (padding.size() < TEXT_BYTES) padding += "<Pad Value=\"0\" />\n";
  xml.insert(xml.find("</LiveSet>"), padding);
  padding = std::string();
  fs::create_directories(path.parent_path());
  test::write_gzip(path, xml);
  test::als::write_sample(path.parent_path() / "Samples/kick.wav", 1000);
}

// How much this process's high-water mark rose above its resident size while `work` ran, in bytes.
template <class Work>
long rise_of_peak(Work work) {
  const long before_kb = test::own_memory_kb("VmRSS");
  test::reset_peak_memory();
  work();
  return (test::own_memory_kb("VmHWM") - before_kb) * 1024;
}

TEST(SetRewriteMemory, ATextReadForRewritingHoldsItsShareOfTheBudget) {
  test::TempDir dir;
  write_big_set(dir / "Big.als");
  auto text = organize_rewrite::read_set_for_rewrite(dir / "Big.als");
  ASSERT_TRUE(text) << text.error();
  EXPECT_GE(text->held(), text->size());
}

// Holding the text twice (the original beside the rewritten text, or the written set read back
// beside either) would raise the peak by two texts or more.
TEST(SetRewriteMemory, OrganizingAndExportingHoldOneTextAtATime) {
  struct Case {
    const char* what;
    std::function<std::string(const fs::path& dir)> run;  // "" on success, else the error
  };
  const Case cases[] = {
      {"organize",
       [](const fs::path& dir) -> std::string {
         auto plan = organize_projects::plan_organize_into(dir / "Loose", std::nullopt, std::nullopt);
         if (!plan) return plan.error();
         std::atomic<bool> cancel{false};
         std::string error;
         long rise = rise_of_peak([&] {
           auto report = organize_execute::execute({.plan = *plan, .journal_dir = dir / "journal", .cancel = cancel});
           if (!report) error = report.error();
           else if (!report->failed.empty()) error = report->failed[0].reason;
         });
         if (!error.empty()) return error;
         EXPECT_LT(rise, long(TEXT_BYTES) * 3 / 2) << "organize";
         return "";
       }},
      {"export",
       [](const fs::path& dir) -> std::string {
         std::string error;
         long rise = rise_of_peak([&] {
           auto result = song_export::export_song({(dir / "Loose/Big.als").string()}, (dir / "Big.zip").string(), false);
           if (!result) error = result.error();
         });
         if (!error.empty()) return error;
         EXPECT_LT(rise, long(TEXT_BYTES) * 3 / 2) << "export";
         return "";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    write_big_set(dir / "Loose/Big.als");
    EXPECT_EQ(c.run(dir.path()), "");
  }
}

}  // namespace
}  // namespace tavrin
