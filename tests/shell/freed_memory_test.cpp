#include "shell/freed_memory.hpp"

#include <gtest/gtest.h>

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
// larger one was freed, which otherwise moves such blocks into heaps that keep their pages.
TEST(FreedMemory, LargeBlocksAreMappedApartAfterALargerOneWasFreed) {
  shell::map_large_blocks_apart();
  constexpr std::size_t REPLY = 4 * shell::LARGE_REPLY_BYTES;
  std::free(used_block(2 * REPLY));

  const auto mapped_before = mallinfo2().hblks;
  void* reply = used_block(REPLY);
  EXPECT_EQ(mallinfo2().hblks, mapped_before + 1) << "the reply's block is a mapping of its own";
  std::free(reply);
  EXPECT_EQ(mallinfo2().hblks, mapped_before) << "and it is given back when freed";
}

}  // namespace
}  // namespace tavrin::test
