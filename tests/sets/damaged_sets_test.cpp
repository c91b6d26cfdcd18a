// Damaged copies of real sets (cut short, a stray byte, plain XML, a lying length field, a Git
// LFS pointer) read with the memory an intact read needs, not what the gzip trailer claims.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "sets/als_presets.hpp"
#include "sets/gzip_file.hpp"
#include "sets/gzip_fixture.hpp"
#include "support/allocation_meter.hpp"
#include "support/test_support.hpp"

namespace tavrin::als_presets {
namespace {
namespace fs = std::filesystem;

// The most bytes held at once while `read` ran.
template <class Read>
int64_t peak_while(Read read) {
  test::start_metering();
  read();
  return test::stop_metering();
}

const char* const REAL_SETS[] = {
    "SanjoSolutions__song/Song3.als",                           // 1.1 MB inflating 38 times
    "twobob__als2mid/testfiles/v11Large.als",                   // 2 MB, 12 times
    "offlinemark__dawtool/tests/als/live8/live8-patch-markers-auto.als",
    "offlinemark__dawtool/tests/als/example-120.als",           // 6 KB
};

TEST(DamagedSets, ReadWithTheIntactReadsMemoryAndTheSameResultOrError) {
  SKIP_WITHOUT_REAL_TESTDATA();
  test::TempDir dir;
  for (const char* name : REAL_SETS) {
    SCOPED_TRACE(name);
    const fs::path original = tavrin::test::real_testdata() / name;
    const std::string gz = test::read_file(original);
    std::expected<als::SetText, std::string> intact;
    const int64_t intact_peak = peak_while([&] { intact = read_set_xml(original.string()); });
    ASSERT_TRUE(intact.has_value()) << intact.error();

    std::string wrong_length = gz;
    wrong_length[wrong_length.size() - 2] ^= 0x10;
    struct Case {
      const char* file;
      std::string bytes;
      const char* error;  // nullptr: the intact text
    } cases[] = {
        {"truncated.als", gz.substr(0, gz.size() / 2), als::CUT_SHORT_TEXT},
        {"trailing-byte.als", gz + "x", nullptr},
        {"plain.als", std::string(intact->view()), "not a saved Live Set (Live saves sets gzip-compressed, and this file is not)"},
        {"wrong-length.als", wrong_length, als::DAMAGED_TEXT},
        {"lfs.als",
         "version https://git-lfs.github.com/spec/v1\noid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
         "size " + std::to_string(gz.size()) + "\n",
         "not a saved Live Set but a Git LFS pointer; fetch the real file with git lfs pull"},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string path = (dir / c.file).string();
      test::write_file(path, c.bytes);
      std::expected<als::SetText, std::string> read;
      const int64_t peak = peak_while([&] { read = read_set_xml(path); });
      EXPECT_LT(peak, 4 * intact_peak) << "intact read peaked at " << intact_peak;
      if (c.error) {
        EXPECT_EQ(read ? "read" : read.error(), "cannot read " + path + ": " + c.error);
      } else {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_TRUE(read->view() == intact->view());
      }
    }
  }
}

// The intact read itself holds about the text: no buffer sized from a claim, no large slack.
TEST(DamagedSets, IntactReadHoldsLittleMoreThanTheText) {
  SKIP_WITHOUT_REAL_TESTDATA();
  const std::string path = (tavrin::test::real_testdata() / REAL_SETS[0]).string();
  size_t size = 0;
  const int64_t peak = peak_while([&] { size = read_set_xml(path).value().size(); });
  EXPECT_LT(double(peak), 1.6 * double(size));
}

// A size field that agrees with the data is believed: the set is inflated into one buffer of its
// size, also where it compresses more than 16 times, so nothing is grown and copied.
TEST(DamagedSets, ACorrectSizeFieldGivesOneBufferOfTheTextsSize) {
  SKIP_WITHOUT_REAL_TESTDATA();
  for (const char* name : {"SanjoSolutions__song/Song3.als", "offlinemark__dawtool/tests/als/live9/live9-patch-markers-noauto.als",
                           "Spijkervet__ableton_test_project/ableton_test_project.als"}) {
    SCOPED_TRACE(name);
    const fs::path path = tavrin::test::real_testdata() / name;
    size_t size = 0;
    const int64_t peak = peak_while([&] { size = read_set_xml(path.string()).value().size(); });
    // The text (with the room behind it for a repair in place, never touched unless needed)
    // and the file read beside it, with a few pages of slack.
    EXPECT_LT(peak, int64_t(size + std::min(2 * size, als::MAX_REPAIR_GROWTH) + fs::file_size(path) + (256 << 10)));
  }
}

// Whatever the last four bytes of the file claim, the reader holds what the set inflates to.
TEST(DamagedSets, ALyingLengthClaimNeitherRaisesNorLowersWhatIsRead) {
  test::TempDir dir;
  const std::string text(3 << 20, 'a');
  test::write_gzip(dir / "set.als", text);
  const std::string gz = test::read_file(dir / "set.als");
  for (uint32_t claim : {0u, 1u, uint32_t(MAX_SET_BYTES)}) {
    SCOPED_TRACE(claim);
    // Four stray bytes after the member: the decoder checks the real trailer, they are the claim.
    std::string stray(4, '\0');
    for (int i = 0; i < 4; ++i) stray[i] = char(claim >> (8 * i) & 0xFF);
    const std::string copy = (dir / "claim.als").string();
    test::write_file(copy, gz + stray);
    const int64_t peak = peak_while([&] { EXPECT_EQ(read_set_xml(copy).value().size(), text.size()); });
    EXPECT_LT(peak, 3 * int64_t(text.size()));  // a buffer and its grown copy at most
  }
}

}  // namespace
}  // namespace tavrin::als_presets
