/*
 * Exercises the collection of facts for a diagnostics report: system name, build architecture,
 * library size and the tail of the newest log. The small helpers are tested first on literal text
 * or on files in a temporary folder, then get_diagnostic_facts is run over one set of sources and
 * its result rendered with facts_json. Log text passes through log_tail, which also shortens the
 * home folder to "~". A fact that can't be read becomes an empty value or a fixed fallback,
 * without affecting the others.
 */
#include "setup/diagnostics.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "setup/diagnostics_commands.hpp"
#include "support/test_support.hpp"

namespace tavrin::diagnostics {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// The length limit counts bytes: "/abc" has four and is accepted, "/ab" has three and is not. A
// USERPROFILE that isn't valid UTF-8 is treated as if unset, so HOME is used, whereas a valid but
// short one ends the search with no result.
TEST(DiagnosticsHome, UserProfileThenHomeAndOnlyAboveThreeBytes) {
  struct Case {
    const char* userprofile;
    const char* home;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, "/home/ann", "/home/ann"},
      {"C:\\Users\\Ann", "/home/ann", "C:\\Users\\Ann"},
      {nullptr, "/", std::nullopt},
      {nullptr, "/abc", "/abc"},
      {nullptr, "/ab", std::nullopt},
      // A set but short USERPROFILE does not fall back to HOME.
      {"C:\\", "/home/ann", std::nullopt},
      {"\xff\xfe/x", "/home/ann", "/home/ann"},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(home_folder(c.userprofile, c.home), c.expected) << (c.userprofile ? c.userprofile : "-") << " " << (c.home ? c.home : "-");
}

// The match is a plain prefix replacement with no check for a path boundary, which is why
// "/Users/Anna" becomes "~a". Ignoring case needs offsets in the lower-cased text to fit the
// original, so letters that change length force an exact comparison.
TEST(DiagnosticsRedactHome, IgnoresCaseWhereSafeAndFallsBackToExactElsewhere) {
  struct Case {
    std::string text;
    std::string home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/users/ann/Music/x.als", "/Users/Ann", "~/Music/x.als"},
      {"/Users/Anna/Music", "/Users/Ann", "~a/Music"},
      {"from /USERS/ANN/a to /Users/Ann/b", "/Users/Ann", "from ~/a to ~/b"},
      {"nothing here", "/Users/Ann", "nothing here"},
      // "İ" lower-cases to three bytes: only exact occurrences are shortened.
      {"/home/İlker/x and /home/ilker/y", "/home/İlker", "~/x and /home/ilker/y"},
      // Same total length, but the lower-cased match would start inside "İ": exact comparison, no match.
      {"İabΩ", "\u0307ab", "İabΩ"},
  };
  // In the last case "İ" takes two bytes but lower-cases to "i" plus the two bytes of U+0307. The
  // home text would be found at byte 1, which in the original is the middle of "İ".
  for (const auto& c : cases) {
    auto out = redact_home(c.text, c.home);
    EXPECT_EQ(out, c.expected) << c.text;
    // A cut at a wrong offset would split a multi-byte character, and the validity check catches
    // that even where the expected text doesn't.
    EXPECT_TRUE(utf8::is_valid(out)) << c.text;
  }
}

// Each line gets its terminator, the last one included, so a count of 79 must come back as 79
// lines and not as 80 with an empty one at the end.
std::string numbered_lines(int count, std::string_view end = "\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += fmt::format("line {}{}", i, end);
  return text;
}

TEST(DiagnosticsLogTail, KeepsTheLastEightyLinesInFileOrder) {
  auto all79 = log_tail(numbered_lines(79), std::nullopt);
  ASSERT_EQ(all79.size(), 79u);
  EXPECT_EQ(all79.front(), "line 1");
  // Of 200 lines the first 120 are dropped, so the tail runs from 121 to 200.
  auto last80 = log_tail(numbered_lines(200), std::nullopt);
  ASSERT_EQ(last80.size(), 80u);
  EXPECT_EQ(last80.front(), "line 121");
  EXPECT_EQ(last80.back(), "line 200");

  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // A newline ends a line and doesn't open a new one: "\n" is one empty line, while an empty text
  // has none. A carriage return is removed only directly before the newline; inside a line it
  // stays, as in "a\rb".
  const std::vector<Case> cases = {
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\n\nb\n", {"a", "", "", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"", {}},
      {"\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(log_tail(c.text, std::nullopt), c.expected) << c.text;
  // With a home folder given, the lines come back already shortened, so callers of log_tail need
  // no redaction step of their own.
  EXPECT_EQ(log_tail("open /home/ann/x.als\nok\n", std::string("/home/ann")),
            (std::vector<std::string>{"open ~/x.als", "ok"}));
}

TEST(DiagnosticsSystemName, PrettyNameOfTheFirstReadableFile) {
  TempDir dir;
  struct Case {
    std::string text;
    std::string expected;
  };
  // The value may stand in double quotes, single quotes or none. Escaped quotes are unescaped and
  // a trailing carriage return is dropped. A missing key, a blank value and bytes that aren't
  // UTF-8 each give UNKNOWN_SYSTEM.
  const std::vector<Case> cases = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=Plain\r\n", "Plain"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=Debian\n", UNKNOWN_SYSTEM},
      {"PRETTY_NAME=\"  \"\n", UNKNOWN_SYSTEM},
      {"PRETTY_NAME=\"\xff\"\n", UNKNOWN_SYSTEM},
  };
  for (const auto& c : cases) {
    write_file(dir / "os-release", c.text);
    EXPECT_EQ(system_name({dir / "os-release"}), c.expected) << c.text;
  }
  write_file(dir / "fallback", "PRETTY_NAME=\"From usr/lib\"\n");
  // Paths are tried in the order given, and a missing one is passed over. Only when no path can be
  // read does the fallback name appear.
  EXPECT_EQ(system_name({dir / "missing", dir / "fallback"}), "From usr/lib");
  EXPECT_EQ(system_name({dir / "missing"}), UNKNOWN_SYSTEM);
  // A folder exists but can't be read as a file, so it too must lead on to the next path.
  fs::create_directory(dir / "a-folder");
  EXPECT_EQ(system_name({dir / "a-folder", dir / "fallback"}), "From usr/lib");
}

// The size is the sum of both files, 1000 + 500 = 1500 bytes, but the database file decides
// whether there is a size at all. A missing write-ahead log simply adds nothing.
TEST(DiagnosticsLibraryBytes, DatabasePlusWriteAheadLog) {
  TempDir dir;
  EXPECT_EQ(library_bytes(dir.path()), std::nullopt);
  write_file(dir / "tavrin-studio.sqlite-wal", std::string(500, 'w'));
  EXPECT_EQ(library_bytes(dir.path()), std::nullopt) << "a write-ahead log alone is no library";
  write_file(dir / "tavrin-studio.sqlite", std::string(1000, 'd'));
  EXPECT_EQ(library_bytes(dir.path()), 1500u);
  fs::remove(dir / "tavrin-studio.sqlite-wal");
  EXPECT_EQ(library_bytes(dir.path()), 1000u);
}

TEST(DiagnosticsNewestLog, NewestLogFileAndTheLaterListedOnATie) {
  TempDir dir;
  EXPECT_EQ(newest_log(dir.path()), std::nullopt);
  EXPECT_EQ(newest_log(dir / "missing"), std::nullopt);
  auto now = fs::file_time_type::clock::now();
  // Only a.log and b.log qualify. The extension is compared with its case, and std::filesystem
  // gives ".log" and "log" no extension.
  for (std::string name : {"x.LOG", "x.txt", ".log", "a.log", "b.log", "log"}) write_file(dir / name, name);
  fs::last_write_time(dir / "a.log", now - std::chrono::hours(1));
  fs::last_write_time(dir / "b.log", now - std::chrono::hours(1));
  // The names that must be skipped are dated an hour later than the two real logs, so accepting
  // one of them by mistake would change the result.
  for (std::string name : {"x.LOG", "x.txt", ".log", "log"}) fs::last_write_time(dir / name, now);
  std::vector<fs::path> listed;
  // The order of a directory listing is unspecified, so the expected winner of the tie is found by
  // listing the same unchanged folder here rather than by naming a file.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename() == "a.log" || entry.path().filename() == "b.log") listed.push_back(entry.path());
  EXPECT_EQ(newest_log(dir.path()), listed.back());

  write_file(dir / "c.log", "c");
  fs::last_write_time(dir / "c.log", now + std::chrono::hours(1));
  EXPECT_EQ(newest_log(dir.path()), dir / "c.log");
}

TEST(DiagnosticsFacts, EveryFactFallsBackOnItsOwn) {
  TempDir dir;
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "logs");
  write_file(dir / "os", "PRETTY_NAME=\"Test OS 1\"\n");
  // The sources are the app data folder, the log folder, the home to redact and the system name
  // files, in that order.
  FactSources sources{dir / "data", dir / "logs", std::string("/home/ann"), {dir / "os"}};

  auto empty = get_diagnostic_facts(sources);
  EXPECT_EQ(empty.os, "Test OS 1");
  EXPECT_EQ(empty.arch, build_arch());
  EXPECT_EQ(empty.library_bytes, std::nullopt);
  EXPECT_TRUE(empty.backend_log.empty());
  // Doubled braces are literal braces for fmt, so only the "{}" after "arch" is filled in. A
  // missing size must be written as null, not as 0 or a left-out key.
  EXPECT_EQ(facts_json(empty), fmt::format(R"({{"os":"Test OS 1","arch":"{}","library_bytes":null,"backend_log":[]}})", build_arch()));

  write_file(dir / "data" / "tavrin-studio.sqlite", std::string(1000, 'd'));
  write_file(dir / "logs" / "tavrin-studio.log", "started\nopened /home/ann/Music/a.als\n");
  auto full = get_diagnostic_facts(sources);
  EXPECT_EQ(full.library_bytes, 1000u);
  EXPECT_EQ(full.backend_log, (std::vector<std::string>{"started", "opened ~/Music/a.als"}));

  write_file(dir / "logs" / "tavrin-studio.log", "bad \xff byte\n");
  EXPECT_TRUE(get_diagnostic_facts(sources).backend_log.empty()) << "a log that is not UTF-8 is left out whole";
  // An unset data folder reads like one without a library, even though the database written above
  // is still on disk.
  sources.app_data_dir = std::nullopt;
  EXPECT_EQ(get_diagnostic_facts(sources).library_bytes, std::nullopt);
}

}  // namespace
}  // namespace tavrin::diagnostics
