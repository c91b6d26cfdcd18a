/*
 * Connects the screenshot wait to the desktop window. The command blocks its calling thread for up
 * to the default wait while the main thread takes the picture, so it must not run on the main
 * thread.
 */
#include "setup/report_snapshot_commands.hpp"

#include "commands/args.hpp"
#include "setup/report_snapshot.hpp"
#include "shell/desktop.hpp"
#include "shell/main_thread.hpp"

namespace tavrin::report_snapshot {
namespace {

// The window library takes the picture on the main thread; door 2 and tavrin-cli have no window.
std::expected<void, std::string> start_window_capture(Deliver deliver) {
  const shell::Desktop* desktop = shell::desktop();
  if (!desktop || !shell::main_loop_running()) return std::unexpected(std::string("there is no window in --serve mode"));
  // Success means only that the work was queued. The deliver function moves into the task, so a
  // task destroyed without running also releases the sender and ends the wait early.
  shell::post_to_main([desktop, deliver = std::move(deliver)]() mutable { desktop->snapshot_jpeg(std::move(deliver)); });
  return {};
}

}  // namespace

void register_report_snapshot_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("capture_report_snapshot", [](const commands::json&, commands::CommandEnv&) -> commands::CommandResult {
    auto bytes = capture_report_snapshot(start_window_capture);
    if (!bytes) return commands::fail(bytes.error());
    return commands::CommandReply{std::move(*bytes), true};
  });
}

}  // namespace tavrin::report_snapshot
