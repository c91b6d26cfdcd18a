// Closes connections on a thread of its own. Closing a connection that wrote a large log copies
// the log back into the library and cuts it (while no checkpointer keeps it): after a long take's
// build that is tens of megabytes and a flush to disk, which whoever waits for the build need not
// wait for.
#pragma once

#include "store/sqlite.hpp"

namespace tavrin::sqlite {

// Hands `connection` over to be closed soon; the program waits for what it handed over before it
// ends.
void close_later(Connection connection);

// Returns once every connection handed over so far is closed.
void wait_for_closes();

}  // namespace tavrin::sqlite
