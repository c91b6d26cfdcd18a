#include "shell/freed_memory.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrin::test {
namespace {

// A block written through, which the compiler may not leave out with its malloc and free.
void* used_block(std::size_t size) {
  void* block = std::malloc(size);
  std::memset(block, 1, size);
  asm volatile("" : : "r"(block) : "memory");
  return block;
}

// A large reply's block stays a mapping of its own (given back whole when freed) even after a
// larger one was freed, which otherwise moves such blocks into heaps that keep their pages. Told in
// a process of its own: a heap that earlier tests left with a large free stretch serves the block
// from there, mapping or not.
TEST(FreedMemory, LargeBlocksAreMappedApartAfterALargerOneWasFreed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell::map_large_blocks_apart();
        constexpr std::size_t REPLY = 4 * shell::LARGE_REPLY_BYTES;
        std::free(used_block(2 * REPLY));
        const auto mapped_before = mallinfo2().hblks;
        void* reply = used_block(REPLY);
        // The reply's block is a mapping of its own,
        const bool mapped = mallinfo2().hblks == mapped_before + 1;
        std::free(reply);
        // and it is given back when freed.
        const bool given_back = mallinfo2().hblks == mapped_before;
        std::fprintf(stderr, "mapped %d, given back %d", mapped, given_back);
        std::exit(mapped && given_back ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "mapped 1, given back 1");
}

// A freed reply only asks for its memory to be given back; the giving back happens where the
// one idle caller does it, once per ask, and small replies ask nothing.
TEST(FreedMemory, AFreedReplyOnlyAsksAndTheIdleCallerGivesBackOncePerAsk) {
  (void)shell::give_back_if_asked();  // whatever earlier tests asked
  shell::give_back_freed_memory(shell::LARGE_REPLY_BYTES - 1);
  EXPECT_FALSE(shell::give_back_if_asked()) << "a small reply asked for a give-back";
  shell::give_back_freed_memory(shell::LARGE_REPLY_BYTES);
  shell::give_back_freed_memory(8 * shell::LARGE_REPLY_BYTES);
  EXPECT_TRUE(shell::give_back_if_asked()) << "the large replies' ask was lost (given back on the reply thread?)";
  EXPECT_FALSE(shell::give_back_if_asked()) << "given back twice for one ask";
}

}  // namespace
}  // namespace tavrin::test
