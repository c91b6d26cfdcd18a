#include "read_models/report/text_pool.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tavrin::report {
namespace {

// Each block as large as the pool so far, from 4 KiB up to 1 MiB: a short take's pool stays small,
// a long take's texts come in a few dozen blocks. A longer text gets a block of its own.
constexpr std::size_t FIRST_BLOCK = std::size_t{4} << 10;
constexpr std::size_t LAST_BLOCK = std::size_t{1} << 20;

}  // namespace

char* TextPool::room(std::size_t size, std::size_t align) {
  std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(free_) % align) % align;
  if (size + pad > left_) {
    const std::size_t next = std::clamp(bytes_, FIRST_BLOCK, LAST_BLOCK);
    const std::size_t block_size = std::max(next, size);
    // A new block is aligned for any value.
    char* block = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(block_size), block_size).bytes.get();
    bytes_ += block_size;
    if (size >= next) return block;
    free_ = block;
    left_ = block_size;
    pad = 0;
  }
  char* at = free_ + pad;
  free_ = at + size;
  left_ -= pad + size;
  return at;
}

std::string_view TextPool::copy(std::string_view text) {
  if (text.empty()) return std::string_view("");
  char* at = room(text.size(), 1);
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

StoredText TextPool::unique(std::string_view text) { return StoredText::viewing(copy(text)); }

StoredText TextPool::repeated(std::string_view text) {
  if (auto found = seen_.find(text); found != seen_.end()) return StoredText::viewing(*found);
  const std::string_view kept = copy(text);
  seen_.insert(kept);
  return StoredText::viewing(kept);
}

bool TextPool::holds(std::string_view bytes) const {
  const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
  return std::any_of(blocks_.begin(), blocks_.end(), [&](const Block& b) {
    const auto begin = reinterpret_cast<std::uintptr_t>(b.bytes.get());
    return at >= begin && at + bytes.size() <= begin + b.size;
  });
}

void TextPool::seal() {
  std::unordered_set<std::string_view>().swap(seen_);
  std::unordered_set<std::string_view>().swap(seen_values_);
  last_value_ = {};
  last_.fill(StoredText());
}

}  // namespace tavrin::report
