// The capture side's loggers: the shell's per-target loggers (stdout and the log file), or a
// logger already registered under the target's name (tests collect lines that way).
#pragma once

#include <memory>

#include <spdlog/spdlog.h>

#include "shell/logging.hpp"

namespace tavrin::capture_listener {

inline std::shared_ptr<spdlog::logger> target_logger(const char* target) {
  if (auto named = spdlog::get(target)) return named;
  return shell::logger(target);
}

}  // namespace tavrin::capture_listener
