/*
 * Pins down the error text shown to users and the helpers that build it. An error is made from a
 * code, an action and a detail, optionally with a file; the detail yields a kind such as
 * NOT_FOUND, and long paths in it shrink to file names. The cases are tables of input and exact
 * expected output, so a change in wording, punctuation or matching order shows up as a failed row.
 * The last tests cover errors that already carry a code and paths that are not valid UTF-8.
 */
#include "core/command_error.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

struct TextCase {
  const char* code;
  const char* action;
  const char* detail;
  const char* path;  // nullptr: no path given
  const char* expected;
};

TEST(CommandError, TextForm) {
  // The part after the slash in the brackets is the kind found in the detail; when none is found,
  // the slash goes too.
  const TextCase cases[] = {
      {"LIBRARY_OPEN", "Opening your library", "database is locked", nullptr,
       "[LIBRARY_OPEN/DB_LOCKED] Opening your library: database is locked"},
      {"EXPORT_WRITE", "Saving the file", "Permission denied (os error 13)", "/Users/me/Desktop/Report.txt",
       "[EXPORT_WRITE/PERMISSION_DENIED] Saving the file \u201CReport.txt\u201D: Permission denied (os error 13)"},
      {"X", "Reading", "Failed to read /Users/me/Music/Demo Project/Demo.als: No such file or directory (os error 2)",
       nullptr, "[X/NOT_FOUND] Reading: Failed to read Demo.als: No such file or directory (os error 2)"},
      // Empty detail: no colon; empty path: an empty pair of quotation marks.
      {"X", "Doing", "", nullptr, "[X] Doing"},
      {"X", "Doing", "", "", "[X] Doing \u201C\u201D"},
      {"X", "Doing", "", "/", "[X] Doing \u201C/\u201D"},
      // The given path is replaced in either separator form, also outside the listed prefixes.
      {"X", "Doing", "cannot open C:\\data\\set.als now", "C:/data/set.als", "[X] Doing \u201Cset.als\u201D: cannot open set.als now"},
      {"X", "Doing", "bad /srv/a/b.als here", "/srv/a/b.als", "[X] Doing \u201Cb.als\u201D: bad b.als here"},
  };
  for (const auto& c : cases) {
    // A null path and an empty one differ: null takes make and prints no quotation marks, empty
    // takes about_file and prints an empty pair.
    auto error = c.path ? CommandError::about_file(c.code, c.action, c.detail, c.path)
                        : CommandError::make(c.code, c.action, c.detail);
    EXPECT_EQ(error.text(), c.expected) << c.detail;
  }
}

TEST(CommandError, Classification) {
  // Wording wins over the number where they disagree: error 28 with "database is locked" in
  // capitals gives DB_LOCKED, not DISK_FULL, and error 13 with "resource busy" gives IN_USE. An
  // empty string here means no kind.
  const std::pair<const char*, const char*> cases[] = {
      {"No such file or directory (os error 2)", "NOT_FOUND"},
      {"something (os error 2)", "NOT_FOUND"},
      {"Resource temporarily unavailable (os error 35)", ""},
      {"DATABASE IS LOCKED (os error 28)", "DB_LOCKED"},
      {"resource busy (os error 13)", "IN_USE"},
      {"No space left on device (os error 28)", "DISK_FULL"},
      {"Operation not permitted", "PERMISSION_DENIED"},
      {"x (os error 1)", "PERMISSION_DENIED"},
      {"Device or resource busy (os error 16)", "IN_USE"},
      {"os error 99999999999 no such file", "NOT_FOUND"},
      {"os error 99999999999", ""},
      {"plain trouble", ""},
  };
  for (const auto& [detail, kind] : cases) {
    auto error = CommandError::make("S", "a", detail);
    EXPECT_EQ(error.kind.value_or(""), kind) << detail;
  }
}

TEST(CommandError, OsErrorNumber) {
  EXPECT_EQ(os_error("x (os error 2)"), 2);
  EXPECT_EQ(os_error("os error 2147483647"), 2147483647);
  // One past the largest 32-bit signed value gives none instead of a wrapped number.
  EXPECT_EQ(os_error("os error 2147483648"), std::nullopt);
  EXPECT_EQ(os_error("os error x"), std::nullopt);
  EXPECT_EQ(os_error("no number"), std::nullopt);
}

TEST(CommandError, PathShortening) {
  // Punctuation around a path stays, as with the final full stop in "x.als.", and spaces inside a
  // file name do not end it. Paths under /usr and those right after "file:" are left whole.
  const std::pair<const char*, const char*> cases[] = {
      {"path=/tmp/a/b.txt, more", "path=b.txt, more"},
      {"'/Users/me/My Song.als'", "'My Song.als'"},
      {"file:/Users/me/a.als", "file:/Users/me/a.als"},
      {"/usr/lib/x", "/usr/lib/x"},
      {"ends at /home/me/x.als.", "ends at x.als."},
      {"open \"/Volumes/Disk/Set (1).als\" failed", "open \"Set (1).als\" failed"},
      {"C:\\Users\\me\\a.als: gone", "a.als: gone"},
      {"(/tmp/x/y)", "(y)"},
  };
  for (const auto& [detail, expected] : cases) EXPECT_EQ(shorten_paths(detail), expected) << detail;
}

TEST(CommandError, AlreadyCoded) {
  // A code starts with a capital letter and may go on with digits, underscores and a second part
  // after a slash. The bracket must open the text and be closed.
  for (const char* coded : {"[STEP] x", "[A/B_2] y", "[A]"}) EXPECT_TRUE(is_coded(coded)) << coded;
  for (const char* plain : {"[step] x", "[] x", "[1A] x", " [A] x", "[A without", "plain"})
    EXPECT_FALSE(is_coded(plain)) << plain;
  // Text that is already coded passes through unchanged, so the innermost code survives when outer
  // layers add their context.
  EXPECT_EQ(ctx("[INNER/NOT_FOUND] Reading: gone", "OUTER", "Outer"), "[INNER/NOT_FOUND] Reading: gone");
  EXPECT_EQ(ctx("gone", "OUTER", "Outer"), "[OUTER] Outer: gone");
  EXPECT_EQ(ctx_file("cannot read /home/u/s.als", "READ", "Reading", "/home/u/s.als"),
            "[READ] Reading \u201Cs.als\u201D: cannot read s.als");
}

TEST(CommandError, InvalidUtf8PathBecomesReplacementCharacter) {
  // The stray byte turns into U+FFFD, and the stored path is the file name without its folders.
  auto error = CommandError::about_file("X", "a", "", "/tmp/bad\xff.als");
  EXPECT_EQ(error.path, "bad\uFFFD.als");
}

}  // namespace
}  // namespace tavrin
