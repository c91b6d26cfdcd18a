/*
 * Creates loggers on demand and keeps them in one mutex-guarded registry, together with the sinks
 * they share. Before init_logging, the first logger requested installs a standard-error sink.
 * init_logging then replaces the sinks of the registry and of the loggers it already holds, so
 * code that kept a logger pointer follows to the new outputs. If the log file fails, the console
 * sink is still installed and the problem is returned as text.
 */
#include "shell/logging.hpp"

#include <map>
#include <mutex>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/command_error.hpp"
#include "core/private_paths.hpp"
#include "shell/console.hpp"

namespace tavrin::shell {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Built on first use, so a logger requested during another file's static initialisation finds it
// ready.
Registry& registry() {
  static Registry instance;
  return instance;
}

// Standard output through the console's queue: a record is formatted and queued, never waited for,
// so an output nobody reads cannot hold whoever logs (the worker, capture, shutdown).
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // base_sink calls this with its own mutex held, so formatter_ needs no further locking.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    print_block(std::string_view(formatted.data(), formatted.size()));
  }
  // Loggers flush after each record of Info or above, so waiting here would hold up whoever logs;
  // flush_logs waits for the console through flush_console instead.
  void flush_() override {}
};

constexpr const char* PATTERN = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v";

std::vector<spdlog::sink_ptr> default_sinks() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern(PATTERN);
  return {sink};
}

}  // namespace

spdlog::level::level_enum level_for(std::string_view target) {
  if (target == OWN_TARGET) return spdlog::level::debug;
  // The "::" test keeps mere prefixes out: "tavrin_studio_lib::capture" gets Debug,
  // "tavrin_studio_library" gets Info.
  if (target.starts_with(OWN_TARGET) && target.substr(OWN_TARGET.size()).starts_with("::")) return spdlog::level::debug;
  return spdlog::level::info;
}

std::expected<void, std::string> init_logging(const std::filesystem::path& log_dir) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<ConsoleSink>());
  std::string problem;
  std::error_code error = private_paths::create_private_directories(log_dir);
  if (!error) error = private_paths::create_private_file(log_dir / LOG_FILE_NAME);
  if (error) {
    problem = "Could not create the log folder: " + os_error_text(error);
  } else {
    try {
      // The last argument is the number of rotated files kept beside the current one, so the logs
      // take about 3 x 1,000,000 bytes.
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / LOG_FILE_NAME).string(),
                                                                              LOG_FILE_MAX_BYTES, 2));
    } catch (const std::exception& failure) {
      problem = std::string("Could not open the log file: ") + failure.what();
    }
  }
  for (auto& sink : sinks) sink->set_pattern(PATTERN);  // spdlog stamps in local time by default

  {
    // The lock must end with this block: logger() below takes the same non-recursive mutex and
    // would deadlock.
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.sinks = sinks;
    for (auto& [name, existing] : reg.loggers) existing->sinks() = sinks;
  }
  // Records sent to spdlog's default logger land in the same outputs.
  spdlog::set_default_logger(logger(OWN_TARGET));
  if (!problem.empty()) return std::unexpected(problem);
  return {};
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (auto found = reg.loggers.find(target); found != reg.loggers.end()) return found->second;
  if (reg.sinks.empty()) reg.sinks = default_sinks();
  auto created = std::make_shared<spdlog::logger>(std::string(target), reg.sinks.begin(), reg.sinks.end());
  created->set_level(level_for(target));
  created->flush_on(spdlog::level::info);
  reg.loggers.emplace(std::string(target), created);
  // Also findable through spdlog's own registry (spdlog::get) by modules that look there.
  if (!spdlog::get(created->name())) spdlog::register_logger(created);
  return created;
}

void flush_logs() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (auto& [name, existing] : reg.loggers) existing->flush();
  flush_console();
}

}  // namespace tavrin::shell
