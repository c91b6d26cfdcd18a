#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/fresh_pages.hpp"
#include "support/own_memory.hpp"

namespace tavrin {
namespace {

// Blocks of odd sizes and places, each between pages no one may touch: the pages are made ready
// without one byte of the block changed and without a touch beyond either end (that would fault).
TEST(FreshPages, ReadiesABlockWithoutChangingItOrStrayingPastIt) {
  constexpr std::size_t PAGE = 4096;
  for (const std::size_t bytes : {std::size_t{100}, std::size_t{8} << 20, (std::size_t{9} << 20) + 123, std::size_t{33} << 20}) {
    for (const std::size_t offset : {std::size_t{0}, std::size_t{17}}) {
      const std::size_t pages = (offset + bytes + PAGE - 1) / PAGE;
      const std::size_t mapped = (pages + 2) * PAGE;
      void* map = ::mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(map, MAP_FAILED);
      auto* inside = static_cast<unsigned char*>(map) + PAGE;
      ASSERT_EQ(::mprotect(inside, pages * PAGE, PROT_READ | PROT_WRITE), 0);
      unsigned char* block = inside + offset;
      for (std::size_t i = 0; i < bytes; i += 997) block[i] = static_cast<unsigned char>(i % 251 + 1);
      ready_pages(block, bytes);
      bool same = true;
      for (std::size_t i = 0; i < bytes; ++i)
        same = same && block[i] == (i % 997 == 0 ? static_cast<unsigned char>(i % 251 + 1) : 0);
      EXPECT_TRUE(same) << bytes << " bytes at " << offset;
      ::munmap(map, mapped);
    }
  }
}

// A fresh block, partly touched already as the Report's room is: every page of it is made ready
// (the threads take its steps in turn, whichever touches them).
TEST(FreshPages, ReadiesEveryPageOfAFreshBlock) {
  constexpr std::size_t PAGE = 4096;
  for (const std::size_t bytes : {(std::size_t{8} << 20) + 5, (std::size_t{37} << 20) + 4321}) {
    const std::size_t pages = (bytes + PAGE - 1) / PAGE;
    void* map = ::mmap(nullptr, pages * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    touch_pages(map, 0, bytes / 3);
    ready_pages(map, bytes);
    EXPECT_EQ(test::resident_pages(map, bytes), pages) << bytes << " bytes";
    ::munmap(map, pages * PAGE);
  }
}

// A stretch that begins inside a page (the Report's makers hand out whole activities, not pages):
// that partly covered page is touched with the rest, and none before it.
TEST(FreshPages, TouchesAStretchFromThePageItBeginsIn) {
  constexpr std::size_t PAGE = 4096;
  void* map = ::mmap(nullptr, 5 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* block = static_cast<unsigned char*>(map);
  touch_pages(block, PAGE + 17, 3 * PAGE + 5);
  std::vector<std::size_t> resident;
  for (std::size_t k = 0; k < 5; ++k) resident.push_back(test::resident_pages(block + k * PAGE, PAGE));
  EXPECT_EQ(resident, (std::vector<std::size_t>{0, 1, 1, 1, 0})) << "pages of the block in memory after the touch";
  ::munmap(map, 5 * PAGE);
}

}  // namespace
}  // namespace tavrin
