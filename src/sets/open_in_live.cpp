/*
 * Takes a requested path through a fixed series of checks and, if they pass, starts the desktop's
 * handler on the resolved file. The command handler reads the link's status once and passes its
 * connected flag and open path to open_set, which does the checking and deciding. The launcher is
 * a parameter, so the same decisions can run with a different way of starting the file. Errors
 * travel back as coded text that names the path as requested, and the outcome is logged and sent
 * as JSON only after a successful launch.
 */
#include "sets/open_in_live.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/app_state.hpp"
#include "capture/connection_state.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "core/command_error.hpp"
#include "core/libgio.hpp"
#include "core/unicode_text.hpp"
#include "sets/file_references.hpp"
#include "shell/logging.hpp"

namespace tavrin::open_in_live {
namespace {

constexpr const char* NO_PATH = "no file path is known for this version";
constexpr const char* WRONG_EXTENSION = "only Ableton Live sets (.als) can be opened";
constexpr const char* NOT_A_FILE = "that path is a folder, not a set";
constexpr const char* NOT_REGULAR = "that path is a special file (a pipe, socket or device), not a set";
constexpr const char* LINKS_ELSEWHERE = "that file links to something that is not a set";

// The last component's extension is "als" in any ASCII case; like the file name of a path,
// trailing slashes are ignored, and a name that is only ".als" has no extension.
bool has_set_extension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // For "/a/Song.ALS/" the slash has been dropped and the name is "Song.ALS"; the dot is at 4 and
  // the three letters after it match once lowered. For "Song.als.bak" the last dot counts, so the
  // extension is "bak" and the path is refused.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'a' && lower(ext[1]) == 'l' && lower(ext[2]) == 's';
}

std::unexpected<std::string> failure(const char* code, const char* action, std::string_view detail,
                                     std::string_view path) {
  return std::unexpected(CommandError::about_file(code, action, detail, path).text());
}

}  // namespace

std::string debug_text(const OpenOutcome& outcome) {
  if (outcome.kind == OpenOutcome::Kind::AlreadyOpen) return "AlreadyOpen";
  // The doubled braces are fmt's escape for a single literal brace.
  return fmt::format("Opened {{ live_running: {}, replaces_open_set: {} }}", outcome.live_running,
                     outcome.replaces_open_set);
}

// Keys come out in the order they are inserted. An already open set gets the outcome alone,
// without the two flags, because nothing was launched.
nlohmann::ordered_json to_json(const OpenOutcome& outcome) {
  nlohmann::ordered_json out;
  if (outcome.kind == OpenOutcome::Kind::AlreadyOpen) {
    out["outcome"] = "already_open";
    return out;
  }
  out["outcome"] = "opened";
  out["live_running"] = outcome.live_running;
  out["replaces_open_set"] = outcome.replaces_open_set;
  return out;
}

std::expected<void, std::string> launch_with_default_app(const std::string& canonical_path) {
  // The canonical path is absolute, so no handler can read it as an option; GIO starts the
  // handler from its desktop entry with an argument vector and does not wait for it.
  const auto* gio = libgio::api();
  if (!gio) return std::unexpected(std::string("the desktop's opener (GIO) could not be loaded"));
  GFile* file = gio->g_file_new_for_path(canonical_path.c_str());
  char* uri = gio->g_file_get_uri(file);
  // The address is a string of its own, so the file object can be released before the address is
  // checked; this way it is also released when there is none.
  g_object_unref(file);
  if (!uri) return std::unexpected(std::string("the set's path could not be turned into a file address"));
  GError* error = nullptr;
  gboolean started = gio->g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (started) return {};
  // The message is copied into a std::string before the GError that owns it is freed. The fixed
  // text covers a failure that comes without an error or a message.
  std::string text = error && error->message ? error->message : "no application opens this kind of file";
  if (error) g_error_free(error);
  return std::unexpected(std::move(text));
}

std::expected<OpenOutcome, std::string> open_set(std::string_view requested_path, bool connected,
                                                 const std::optional<std::string>& open_als_path,
                                                 const Launcher& launch) {
  // Surrounding space is trimmed once, up front, so the checks, the comparison with the open set
  // and the error texts all use the same path.
  const std::string path(unicode_text::trim(requested_path));
  if (path.empty()) return std::unexpected(CommandError::make("OPEN_IN_LIVE_PATH", OPEN_ACTION, NO_PATH).text());
  if (!has_set_extension(path)) return failure("OPEN_IN_LIVE_NOT_A_SET", OPEN_ACTION, WRONG_EXTENSION, path);

  struct stat info {};
  // stat follows symbolic links, so the type tested below is that of the target: a link to a
  // regular file passes, a link to a folder does not.
  if (::stat(path.c_str(), &info) != 0) return failure("OPEN_IN_LIVE_FIND", FIND_ACTION, os_error_text(errno), path);
  if (!S_ISREG(info.st_mode))
    return failure("OPEN_IN_LIVE_NOT_A_SET", OPEN_ACTION, S_ISDIR(info.st_mode) ? NOT_A_FILE : NOT_REGULAR, path);

  // Given a null buffer, realpath allocates the result with malloc, hence std::free as the
  // deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return failure("OPEN_IN_LIVE_FIND", FIND_ACTION, os_error_text(errno), path);
  const std::string canonical(resolved.get());
  // The extension is tested again on the resolved path: a link "Song.als" that points to
  // "notes.txt" passes the first test and is refused here. The error still names the requested
  // path.
  if (!has_set_extension(canonical)) return failure("OPEN_IN_LIVE_NOT_A_SET", OPEN_ACTION, LINKS_ELSEWHERE, path);

  OpenOutcome outcome;
  if (connected) {
    // A connected Live with no known open path cannot match, so the set is launched and reported
    // as replacing the open one. A match returns before the launcher is reached.
    if (open_als_path &&
        organize_projects::path_key(std::filesystem::path(path)) ==
            organize_projects::path_key(std::filesystem::path(*open_als_path)))
      return OpenOutcome{OpenOutcome::Kind::AlreadyOpen, false, false};
    outcome = OpenOutcome{OpenOutcome::Kind::Opened, true, true};
  } else {
    outcome = OpenOutcome{OpenOutcome::Kind::Opened, false, false};
  }

  // The file may have gone between the checks and now; say so rather than start a handler on nothing.
  if (::stat(canonical.c_str(), &info) != 0)
    return failure("OPEN_IN_LIVE_LAUNCH", OPEN_ACTION, os_error_text(errno), path);
  if (auto started = launch(canonical); !started)
    return failure("OPEN_IN_LIVE_LAUNCH", OPEN_ACTION, started.error(), path);
  return outcome;
}

// Yields nothing when the link is down, when no path is recorded, or when the path is blank after
// trimming. The returned string is built while the lock is held, so the caller can use it without
// the lock.
std::optional<std::string> live_open_set(Guarded<capture_listener::ConnectionState>& connection) {
  if (!capture_listener::get_status(connection).connected) return std::nullopt;
  std::lock_guard lock(connection.mutex);
  const auto& open = connection.value.open_als_path;
  if (!open) return std::nullopt;
  auto trimmed = unicode_text::trim(*open);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void register_open_in_live_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("open_set_in_live", [](const nlohmann::json& args, commands::CommandEnv& env) {
    auto als_path = commands::path_arg(args, "open_set_in_live", "alsPath");
    if (!als_path) return commands::CommandResult(std::unexpected(als_path.error()));
    // The connected flag and the open path come from the same status value, so the decision does
    // not mix two readings of the link.
    auto status = capture_listener::get_status(*env.app.connection);
    auto outcome = open_set(*als_path, status.connected, status.open_als_path);
    if (!outcome) return commands::fail(outcome.error());
    shell::logger()->info("OPEN_IN_LIVE -> {}", debug_text(*outcome));
    return commands::ok(to_json(*outcome));
  });
}

}  // namespace tavrin::open_in_live
