/*
 * Collects the facts of a problem report, so that a missing file or folder gives a fallback value
 * and the rest is still filled in. A FactSources value names where to look, and
 * get_diagnostic_facts hands its folders to the functions that size the database, pick the newest
 * log and read the system name. The log text then passes through log_tail, which cuts it to the
 * last lines and sends each through redact_home when a home folder is known. No state is shared
 * between these steps.
 */
#include "setup/diagnostics.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/regular_file.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "shell/platform_paths.hpp"
#include "store/storage_state.hpp"

namespace tavrin::diagnostics {
namespace {

namespace fs = std::filesystem;

// A very short home would match far too much: with "/" as home, "/var/log" would come out as
// "~var~log".
constexpr size_t MIN_HOME_BYTES = 4;
// os-release files are a few hundred bytes; a larger one is not what it claims to be.
constexpr size_t OS_RELEASE_MAX_BYTES = 64 * 1024;

// The whole file, or none when it cannot be opened as a regular file or read (never blocks on a FIFO).
std::optional<std::string> read_file(const fs::path& path, size_t limit = SIZE_MAX) {
  auto file = regular_file::open_for_reading(path);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(file->get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Checked after each append, so a text of exactly `limit` bytes still passes and one byte more
    // is refused.
    if (text.size() > limit) return std::nullopt;
  }
  return text;
}

// A value of an os-release line: unquoted, or in single or double quotes (with backslash escapes).
std::string unquote(std::string_view value) {
  // The size check keeps a lone quote, which is both front and back, from making size() - 2 wrap
  // around. Backslashes inside single quotes stay as they are.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    value = value.substr(1, value.size() - 2);
    for (size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the next character taken literally, so a\"b gives a"b; one at
      // the very end has nothing to escape and is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

std::optional<std::string> pretty_name(std::string_view text) {
  constexpr std::string_view KEY = "PRETTY_NAME=";
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(KEY)) return unquote(unicode_text::trim(line.substr(KEY.size())));
  }
  return std::nullopt;
}

// The match is exact: "app.log" counts, while "app.log.1", "app.LOG" and a bare ".log" do not.
bool has_log_extension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.compare(dot + 1, std::string::npos, "log") == 0;
}

std::string replace_exact(std::string_view text, std::string_view home) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(home); at != std::string_view::npos; at = text.find(home, from)) {
    out.append(text.substr(from, at - from));
    out += '~';
    from = at + home.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

// HOME is consulted when USERPROFILE is unset or not valid UTF-8. The length is tested only on the
// one chosen, so a USERPROFILE of "C:\" gives none even if HOME is usable.
std::optional<std::string> home_folder(const char* userprofile, const char* home) {
  const char* chosen = userprofile;
  if (!chosen || !utf8::is_valid(chosen)) chosen = home;
  if (!chosen || !utf8::is_valid(chosen)) return std::nullopt;
  std::string value(chosen);
  if (value.size() < MIN_HOME_BYTES) return std::nullopt;
  return value;
}

FactSources sources_from_environment(std::optional<fs::path> app_data_dir) {
  return {.app_data_dir = std::move(app_data_dir),
          .log_dir = shell::log_dir(),
          .home = home_folder(std::getenv("USERPROFILE"), std::getenv("HOME")),
          .os_release_files = {"/etc/os-release", "/usr/lib/os-release"}};
}

std::string system_name(const std::vector<fs::path>& os_release_files) {
  for (const auto& path : os_release_files) {
    auto text = read_file(path, OS_RELEASE_MAX_BYTES);
    // An oversized file is skipped just like an unreadable one.
    if (!text) continue;
    // The first readable file decides; the later ones are only its fallbacks.
    auto name = pretty_name(*text);
    if (!name || !utf8::is_valid(*name) || unicode_text::trim(*name).empty()) return UNKNOWN_SYSTEM;
    return std::string(unicode_text::trim(*name));
  }
  return UNKNOWN_SYSTEM;
}

// Decided when the program is compiled, so a 32-bit x86 build reports "x86" even on a 64-bit
// machine.
std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::optional<uint64_t> library_bytes(const fs::path& app_data_dir) {
  std::error_code error;
  auto database = app_data_dir / DATABASE_FILE_NAME;
  uint64_t bytes = fs::file_size(database, error);
  if (error) return std::nullopt;
  // The suffix is joined to the file name itself, not added as a path component. A log that is
  // absent counts as 0 bytes, since the database alone is still a valid answer.
  auto wal = fs::file_size(fs::path(database.native() + "-wal"), error);
  return bytes + (error ? 0 : wal);
}

std::optional<fs::path> newest_log(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    // A failure midway through the listing keeps the best file found so far.
    if (error) break;
    if (!has_log_extension(it->path().filename().string())) continue;
    std::error_code time_error;
    auto time = fs::last_write_time(it->path(), time_error);
    std::optional<fs::file_time_type> key;
    if (!time_error) key = time;
    // A missing time ranks below every time; on equal keys the later entry wins.
    if (!best || key >= best_time) {
      best = it->path();
      best_time = key;
    }
  }
  return best;
}

// Lines are first collected as views into `text`, and only the kept ones are copied and redacted.
// A final newline adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> log_tail(std::string_view text, const std::optional<std::string>& home) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  // With 200 lines and a limit of 80, copying starts at index 120; with 80 or fewer it starts at
  // 0.
  size_t first = lines.size() > LOG_TAIL_LINES ? lines.size() - LOG_TAIL_LINES : 0;
  std::vector<std::string> tail;
  tail.reserve(lines.size() - first);
  for (size_t i = first; i < lines.size(); ++i)
    tail.push_back(home ? redact_home(lines[i], *home) : std::string(lines[i]));
  return tail;
}

std::string redact_home(std::string_view text, std::string_view home) {
  std::string lower_text = unicode_text::to_lower(text);
  std::string lower_home = unicode_text::to_lower(home);
  // Positions found in the lowered copy are used to cut the original, so both must have equal
  // lengths. Lower-casing can change them: the Kelvin sign takes three bytes in UTF-8, its
  // lower-case "k" one.
  if (lower_text.size() != text.size() || lower_home.size() != home.size() || home.empty())
    return replace_exact(text, home);
  std::string out;
  size_t from = 0;
  for (size_t at = lower_text.find(lower_home); at != std::string::npos; at = lower_text.find(lower_home, from)) {
    size_t end = at + lower_home.size();
    // Lower-casing can keep the length while moving character boundaries: a match that would cut
    // a character of the input falls back to the exact comparison, so the result stays valid text.
    if (!utf8::is_char_boundary(text, at) || !utf8::is_char_boundary(text, end)) return replace_exact(text, home);
    // Copies the original bytes, not the lowered ones, so the case of the remaining text survives:
    // with home "/home/user", "/HOME/User/Set.als" becomes "~/Set.als".
    out.append(text.substr(from, at - from));
    out += '~';
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

DiagnosticFacts get_diagnostic_facts(const FactSources& sources) {
  DiagnosticFacts facts;
  if (sources.app_data_dir) facts.library_bytes = library_bytes(*sources.app_data_dir);
  if (auto log = newest_log(sources.log_dir)) {
    auto text = read_file(*log);
    // A log that is not valid UTF-8 is left out whole, and backend_log stays empty.
    if (text && utf8::is_valid(*text)) facts.backend_log = log_tail(*text, sources.home);
  }
  facts.os = system_name(sources.os_release_files);
  facts.arch = std::string(build_arch());
  return facts;
}

}  // namespace tavrin::diagnostics
