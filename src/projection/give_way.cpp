#include "projection/give_way.hpp"

#include <thread>

namespace tavrin::storage {

void give_way(const GiveWay& way) {
  if (!way.capture_behind) return;
  const auto until = std::chrono::steady_clock::now() + way.most;
  while (way.capture_behind() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(way.poll);
}

}  // namespace tavrin::storage
