// What was lately found, by where its texts are held: a take holds each text once, so activities of
// one track or control view the same bytes, and a take cycling through a few tracks and controls finds
// each again without hashing a text.
#pragma once

#include <array>
#include <cstdint>

namespace tavrin::report {

// A small table by key: a newer key takes an older one's slot, its value made anew.
template <typename Key, typename Value>
class RecentlyFound {
 public:
  struct Slot {
    Key key{};
    Value value{};
  };
  // The key's slot; `mixed` is a word made from the key's addresses, spread here.
  Slot& of(const Key& key, std::uintptr_t mixed) {
    Slot& slot = slots_[(mixed * 0x9E3779B97F4A7C15ull) >> 58];
    if (slot.key != key) slot = {key, Value{}};
    return slot;
  }

 private:
  std::array<Slot, 64> slots_{};
};

}  // namespace tavrin::report
