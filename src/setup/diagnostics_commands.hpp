// Command `get_diagnostic_facts`.
#pragma once

#include <string>

#include "commands/dispatcher.hpp"
#include "setup/diagnostics.hpp"

namespace tavrin::diagnostics {

// The reply: keys os, arch, library_bytes, backend_log in that order.
std::string facts_json(const DiagnosticFacts& facts);

void register_diagnostics_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::diagnostics
