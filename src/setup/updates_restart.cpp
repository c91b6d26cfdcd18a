/*
 * Restarts the program into another executable, and builds the updater state that carries this
 * ability as a callback. The state keeps its own copy of the launch arguments, and its restart
 * callback hands them to the exec step on the main thread.
 */
#include "setup/updates_restart.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/logging.hpp"
#include "shell/main_thread.hpp"
#include "shell/platform_paths.hpp"

namespace tavrin::updates {

std::string restart_into(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  return shell::call_on_main([&]() -> std::string {
    // A successful exec discards this process image without running destructors or exit handlers,
    // so buffered log lines have to be written out first.
    shell::flush_logs();
    std::vector<char*> argv;
    // The pointers borrow from arguments, which outlives the call. No program name is added here,
    // so the first element has to be the new process's argv[0].
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv failed. errno is saved before the string building below can change
    // it.
    int error = errno;
    return "starting " + program.string() + " failed: " + std::strerror(error) + " (os error " + std::to_string(error) + ")";
  });
}

std::shared_ptr<UpdaterState> program_updater_state(const config::UpdaterSettings& settings,
                                                    std::vector<std::string> arguments) {
  auto state = std::make_shared<UpdaterState>();
  // Only the first endpoint is used; later ones are ignored.
  state->config = program_updater_config(settings.endpoints.empty() ? std::string() : settings.endpoints.front(),
                                         settings.pubkey);
  state->restart = [arguments = std::move(arguments)](const std::filesystem::path& program) {
    return restart_into(program, arguments);
  };
  return state;
}

void forget_replaced_versions() {
  if (auto layout = updater::installed_layout(shell::executable_path())) updater::remove_previous_versions(*layout);
}

}  // namespace tavrin::updates
