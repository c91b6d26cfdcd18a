#pragma once

#include <string>

namespace tavrin::cli {

int invoke(const std::string& name, const std::string& args_json);
// Prints the normalised event of one control-surface message, or the refusal (exit 1).
int normalize(const std::string& message_json);

}  // namespace tavrin::cli
