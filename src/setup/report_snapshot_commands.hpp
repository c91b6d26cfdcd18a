// Command `capture_report_snapshot`: the window's JPEG as a raw byte reply.
#pragma once

#include "commands/dispatcher.hpp"

namespace tavrin::report_snapshot {

void register_report_snapshot_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::report_snapshot
