#pragma once

#include <string>

namespace tavrin::cli {

int invoke(const std::string& name, const std::string& args_json);

}  // namespace tavrin::cli
