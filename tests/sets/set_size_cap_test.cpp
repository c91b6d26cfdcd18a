// Both set readers stop at their cap of inflated text, whichever way the file is inflated, and
// hold the text once: a bomb, or several side by side, costs about one cap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "sets/als_presets.hpp"
#include "sets/gzip_file.hpp"
#include "sets/gzip_fixture.hpp"
#include "sets/set_rewrite.hpp"
#include "support/own_memory.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

constexpr size_t CAP = 4 << 20;

// One letter repeated compresses about a thousand times: the size field is not believed and the
// file is streamed. Random letters compress about twice: the size field is believed and the
// file is inflated in one call.
void letters(unsigned char* dst, size_t n) { std::memset(dst, 'a', n); }
void random_letters(unsigned char* dst, size_t n) {
  static std::minstd_rand draw(7);
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>('a' + draw() % 16);
}

// The error, or how many bytes were read.
template <class Text>
std::string outcome(const std::expected<Text, std::string>& read) {
  return read ? "read " + std::to_string(read->size()) + " bytes" : read.error();
}

TEST(SetSizeCap, ExactlyTheCapIsReadOneByteMoreIsRefusedBothWays) {
  test::TempDir dir;
  for (bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed" : "one call");
    auto fill = streamed ? letters : random_letters;
    test::write_gzip_stream(dir / "exact.als", CAP, fill, 1, streamed ? Z_RLE : Z_DEFAULT_STRATEGY);
    // Over the cap with a size field that agrees with the data: only the one-call reader's own
    // check stands between it and a text larger than the cap.
    test::write_gzip_stream(dir / "over.als", CAP + 1, fill, 1, streamed ? Z_RLE : Z_DEFAULT_STRATEGY);
    const std::string exact = (dir / "exact.als").string(), over = (dir / "over.als").string();

    const std::string read_all = "read " + std::to_string(CAP) + " bytes";
    EXPECT_EQ(outcome(als_presets::read_set_xml(exact, CAP)), read_all);
    EXPECT_EQ(outcome(organize_rewrite::read_set_for_rewrite(exact, CAP)), read_all);
    EXPECT_EQ(outcome(als_presets::read_set_xml(over, CAP)), "cannot read " + over + ": set is larger than Tavrin will decompress");
    EXPECT_EQ(outcome(organize_rewrite::read_set_for_rewrite(over, CAP)), over + " is larger than Tavrin will rewrite");
  }
}

// The most this process held above `before_kb` while `work` ran, in bytes.
template <class Work>
long peak_above(Work work) {
  const long before_kb = test::own_memory_kb("VmRSS");
  test::reset_peak_memory();
  work();
  return (test::own_memory_kb("VmHWM") - before_kb) * 1024;
}

TEST(SetSizeCap, ABombHoldsNoMoreThanTheCapAloneOrSideBySide) {
  constexpr size_t BOMB_CAP = 64 << 20;
  test::TempDir dir;
  // A head that compresses little, then a long run: read as it grows, the text looks small
  // until late, so a buffer grown by copying holds most of it twice.
  size_t made = 0;
  test::write_gzip_stream(dir / "bomb.als", BOMB_CAP * 3 / 2, [&](unsigned char* dst, size_t n) {
    if (made < (2 << 20)) random_letters(dst, n); else letters(dst, n);
    made += n;
  }, 1);
  const std::string bomb = (dir / "bomb.als").string();
  als::InflateRoom room(BOMB_CAP);
  const als::InflateLimits limits{BOMB_CAP, 64 << 10, &room};
  auto refused = [&] {
    auto read = als::inflate_gzip_file(bomb, limits);
    EXPECT_TRUE(!read && read.error().kind == als::InflateFailure::Kind::TooLarge);
  };
  EXPECT_LT(peak_above(refused), long(BOMB_CAP) * 9 / 8);
  EXPECT_LT(peak_above([&] {
              std::vector<std::jthread> readers;
              for (int i = 0; i < 4; ++i) readers.emplace_back(refused);
            }),
            long(BOMB_CAP) * 9 / 8);
}

// A read waits while other reads hold the room it needs, and goes on once they give it back.
TEST(SetSizeCap, AReadWaitsForRoomHeldByOthers) {
  test::TempDir dir;
  const std::string path = (dir / "set.als").string();
  test::write_gzip_stream(path, 1 << 20, random_letters, 1);
  als::InflateRoom room(8 << 20);
  std::atomic<bool> done{false};
  std::expected<als::SetText, als::InflateFailure> read;
  {
    auto others = room.take(8 << 20);
    std::jthread reader([&] {
      read = als::inflate_gzip_file(path, als::InflateLimits{64 << 20, 64 << 10, &room});
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    { auto gone = std::move(others); }
    reader.join();
  }
  EXPECT_EQ(read.value().size(), size_t(1) << 20);
}

}  // namespace
}  // namespace tavrin
