// Desktop notifications (libnotify). Without a notification server they fail with a text and
// the program goes on.
#pragma once

#include <expected>
#include <string>

namespace tavrin::shell {

inline constexpr const char* TRAY_NOTICE_TITLE = "Tavrin is still running";
inline constexpr const char* TRAY_NOTICE_BODY =
    "It keeps listening to Ableton from the system tray. To quit fully, right-click the Tavrin tray icon and "
    "choose Quit Tavrin, or turn this off in Settings.";

// Posts a notification under the application identifier. With `opens_planner`, a click on it
// shows the window and sends "tavrin://open-planner" to the page. Any thread.
std::expected<void, std::string> post_notification(const std::string& title, const std::string& body,
                                                   bool opens_planner);

// Shows the tray notice once per user (marker "tray-hint-shown" in the app data folder).
void explain_tray_once();

}  // namespace tavrin::shell
