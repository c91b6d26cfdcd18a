#pragma once

#include <string>

namespace tavrin::cli {

int invoke(const std::string& name, const std::string& args_json);
// Prints the normalised event of one control-surface message, or the refusal (exit 1).
int normalize(const std::string& message_json);
// Prints the sound of a Live Set as JSON, or the error text (exit 1).
int sound(const std::string& path);

}  // namespace tavrin::cli
