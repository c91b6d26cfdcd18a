// "Open in Live": checks that a path names a Live Set on disk, decides from the control-surface
// link whether Live already has that very set open, and otherwise hands the set to the desktop's
// default application for it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin {
template <class T>
struct Guarded;
}
namespace tavrin::capture_listener {
struct ConnectionState;
}
namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::open_in_live {

inline constexpr const char* OPEN_ACTION = "Opening the set in Live";
inline constexpr const char* FIND_ACTION = "Finding the set";

struct OpenOutcome {
  enum class Kind { Opened, AlreadyOpen };
  Kind kind = Kind::Opened;
  // Both true when the control surface is connected (Live runs and its open set gets replaced).
  bool live_running = false;
  bool replaces_open_set = false;

  bool operator==(const OpenOutcome&) const = default;
};

// "AlreadyOpen" or "Opened { live_running: true, replaces_open_set: true }", for the log.
std::string debug_text(const OpenOutcome& outcome);
// {"outcome":"already_open"} or {"outcome":"opened","live_running":…,"replaces_open_set":…}.
nlohmann::ordered_json to_json(const OpenOutcome& outcome);

// Hands a canonical absolute path to the default application without waiting for it; an error
// text when nothing could be started.
using Launcher = std::function<std::expected<void, std::string>(const std::string& canonical_path)>;

// The desktop's default handler for the file, through GIO (an argument vector, never a shell).
std::expected<void, std::string> launch_with_default_app(const std::string& canonical_path);

// The checks in order, the decision and the launch; failures are coded CommandError texts.
std::expected<OpenOutcome, std::string> open_set(std::string_view requested_path, bool connected,
                                                 const std::optional<std::string>& open_als_path,
                                                 const Launcher& launch = launch_with_default_app);

// The trimmed path of the set open in Live while the control surface is connected, else nothing.
std::optional<std::string> live_open_set(Guarded<capture_listener::ConnectionState>& connection);

// open_set_in_live
void register_open_in_live_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::open_in_live
