// How many processors this process may run on: what its work is shared out by.
#pragma once

#include <cstddef>
#include <optional>

namespace tavrin {

// The processors this process may run on (its affinity, else the machine's), when the system says.
std::optional<std::size_t> available_processors();

}  // namespace tavrin
