// Commands `report_sending_available` and `send_problem_report`.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "commands/dispatcher.hpp"
#include "setup/report_send.hpp"

namespace tavrin::report_send {

// The arguments of `send_problem_report`, refused with the dispatcher's text when a key is
// missing or of the wrong type.
std::expected<ProblemReport, commands::CommandFailure> parse_send_args(const nlohmann::json& args);

void register_report_send_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::report_send
