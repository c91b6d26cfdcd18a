// Collects the lines a logging target writes while a test runs, so tests can check the exact
// texts the capture side logs.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace tavrin::test {

// Gives each named target a debug-level spdlog logger writing into one shared string stream, whose
// whole text so far the queries search.
class LogCapture {
 public:
  explicit LogCapture(std::vector<std::string> targets) : targets_(std::move(targets)) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("[%l] %v");
    for (const auto& target : targets_) {
      // Registering a name that is already taken throws, so an earlier logger of this name goes
      // first.
      spdlog::drop(target);
      auto logger = std::make_shared<spdlog::logger>(target, sink);
      logger->set_level(spdlog::level::debug);
      spdlog::register_logger(logger);
    }
  }
  ~LogCapture() {
    // The sink refers to stream_, so the registry must let go of these loggers before the members
    // are destroyed.
    for (const auto& target : targets_) spdlog::drop(target);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    for (const auto& target : targets_)
      if (auto logger = spdlog::get(target)) logger->flush();
    return stream_.str();
  }
  bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }
  size_t count(const std::string& needle) {
    auto all = text();
    size_t n = 0;
    // Stepping by one character counts overlapping matches too: "aa" is found twice in "aaa".
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::vector<std::string> targets_;
  std::ostringstream stream_;
};

}  // namespace tavrin::test
