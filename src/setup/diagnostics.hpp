// The machine and program facts a problem report carries: system name, architecture, library
// size and the tail of the newest log with the home folder shown as "~". Every fact has a
// fallback, so collecting them never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::diagnostics {

inline constexpr size_t LOG_TAIL_LINES = 80;
inline constexpr const char* UNKNOWN_SYSTEM = "Linux (version unknown)";

struct DiagnosticFacts {
  std::string os;
  std::string arch;
  std::optional<uint64_t> library_bytes;
  std::vector<std::string> backend_log;
};

// Where the facts come from; the command fills it from the environment, tests from fixtures.
struct FactSources {
  std::optional<std::filesystem::path> app_data_dir;  // none when it could not be resolved
  std::filesystem::path log_dir;
  std::optional<std::string> home;
  std::vector<std::filesystem::path> os_release_files;
};

// "USERPROFILE", else (only when unset) "HOME"; used only when longer than 3 bytes.
std::optional<std::string> home_folder(const char* userprofile, const char* home);
// The sources of this process: the program's folders, the environment, /etc/os-release.
FactSources sources_from_environment(std::optional<std::filesystem::path> app_data_dir);

// PRETTY_NAME of the first os-release file that can be read, else UNKNOWN_SYSTEM.
std::string system_name(const std::vector<std::filesystem::path>& os_release_files);
// The build target's architecture name ("x86_64" on x86-64).
std::string_view build_arch();
// Database plus write-ahead log in bytes; none without the database.
std::optional<uint64_t> library_bytes(const std::filesystem::path& app_data_dir);
// The file with the extension "log" modified last (the later listed wins a tie), or none.
std::optional<std::filesystem::path> newest_log(const std::filesystem::path& folder);
// The last 80 lines of a log's text, each with the home folder shortened when one is given.
std::vector<std::string> log_tail(std::string_view text, const std::optional<std::string>& home);
// Every occurrence of `home` in `text` replaced by "~", ignoring case where that is safe.
std::string redact_home(std::string_view text, std::string_view home);

DiagnosticFacts get_diagnostic_facts(const FactSources& sources);

}  // namespace tavrin::diagnostics
