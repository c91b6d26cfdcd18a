/*
 * Notifications are built and shown through the libnotify function table, on the main thread while
 * its loop runs. post_notification may be called elsewhere: it hands the work to post_on_main and
 * waits for the result. The one-time tray notice goes the same way, then leaves a marker file that
 * silences later calls.
 */
#include "shell/notifications.hpp"

#include <filesystem>
#include <fstream>


#include "core/libnotify.hpp"
#include "shell/app_context.hpp"
#include "shell/close_to_tray.hpp"
#include "shell/desktop.hpp"
#include "shell/logging.hpp"
#include "shell/main_thread.hpp"
#include "shell/platform_paths.hpp"
#include "core/private_paths.hpp"

namespace tavrin::shell {
namespace {

// The desktop may have no window, in which case the click does nothing.
void on_click(NotifyNotification*, char*, gpointer) {
  // Runs on the main loop already; the window work stays there.
  if (auto* window = desktop()) {
    window->show_main_window();
    window->emit_to_page("tavrin://open-planner", "null");
  }
}

// Releases the reference that post_on_main kept from notify_notification_new.
void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

// libnotify is initialised on first use, and a failed attempt is tried again with the next
// notification. On a failed show the reference is dropped here, because no "closed" signal is
// connected yet to do it.
std::expected<void, std::string> post_on_main(const std::string& title, const std::string& body, bool opens_planner) {
  const auto* notify = libnotify::api();
  if (!notify || (!notify->notify_is_initted() && !notify->notify_init(std::string(config::IDENTIFIER).c_str())))
    return std::unexpected(std::string("the notification service could not be initialised"));
  NotifyNotification* notification = notify->notify_notification_new(title.c_str(), body.c_str(), nullptr);
  notify->notify_notification_set_hint_string(notification, "desktop-entry", std::string(config::IDENTIFIER).c_str());
  if (opens_planner)
    notify->notify_notification_add_action(notification, "default", "Open", on_click, nullptr, nullptr);
  GError* error = nullptr;
  if (!notify->notify_notification_show(notification, &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    g_object_unref(notification);
    return std::unexpected(text);
  }
  // Kept alive until the server reports it closed, so that a click still finds its handler.
  g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
  return {};
}

}  // namespace

std::expected<void, std::string> post_notification(const std::string& title, const std::string& body,
                                                   bool opens_planner) {
  // Capturing by reference is sound because call_on_main does not return before the lambda has
  // run.
  return call_on_main([&] { return post_on_main(title, body, opens_planner); });
}

void explain_tray_once() {
  auto dir = app_data_dir();
  std::error_code error;
  if (std::filesystem::exists(dir / close_to_tray::HINT_MARKER, error)) return;
  // The marker is written only after a successful show, so a failure leaves the notice due at the
  // next call.
  if (auto shown = post_notification(TRAY_NOTICE_TITLE, TRAY_NOTICE_BODY, false); !shown) {
    logger()->warn("Could not show the tray notice: {}", shown.error());
    return;
  }
  // A true result means failure here; without the marker the notice simply appears again. The file
  // is made before the stream opens it, so the stream does not create it with default permissions.
  if (private_paths::create_private_directories(dir) || private_paths::create_private_file(dir / close_to_tray::HINT_MARKER))
    return;
  std::ofstream(dir / close_to_tray::HINT_MARKER, std::ios::binary) << "1";
}

}  // namespace tavrin::shell
