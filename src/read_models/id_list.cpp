/*
 * Builds the numbered parameter list for an IN clause, counting from 1 as SQLite's bind indexes
 * do.
 */
#include "read_models/id_list.hpp"

#include <fmt/format.h>

namespace tavrin::storage {

std::string placeholder_list(std::size_t count) {
  std::string out;
  out.reserve(count * 6);
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) out += ", ";
    out += fmt::format("?{}", i);
  }
  return out;
}

}  // namespace tavrin::storage
