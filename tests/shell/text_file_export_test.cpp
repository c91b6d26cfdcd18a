/*
 * Checks write_text_file on real files in temporary folders: the callback it is handed decides
 * whether a path may be written, and refusals and system errors come back as texts with a
 * bracketed code. The first test grants one path with remember_save_path and lets
 * save_path_granted judge every write, so the grant must come before the first call. The second
 * passes a callback that agrees to everything, which leaves only the system's own errors to
 * observe.
 */
#include "shell/text_file_export.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "shell/dialogs.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tavrin::report_export::write_text_file;
using tavrin::test::read_file;
using tavrin::test::TempDir;
using tavrin::test::write_file;

TEST(WriteTextFile, WritesOnlyWhereTheSaveDialogPointed) {
  TempDir dir;
  const fs::path chosen = dir / "Song-report.csv";
  write_file(chosen, "an older, longer export that must be truncated");
  tavrin::shell::remember_save_path(chosen);

  const std::string text = "\"When\",\"Subject\"\r\n\"2024\",\"Réverb “wet”\"";
  auto written = write_text_file(chosen.string(), text, tavrin::shell::save_path_granted);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(chosen), text);

  // The same file written through another spelling of its path still counts as chosen.
  auto again = write_text_file((dir / "." / "Song-report.csv").string(), "x", tavrin::shell::save_path_granted);
  EXPECT_TRUE(again) << again.error();

  // A neighbour of the chosen file, a bare relative name and an empty path are all refused, and
  // the refusal must leave no file behind.
  for (const fs::path& other : {dir / "Other.csv", fs::path("relative.csv"), fs::path("")}) {
    SCOPED_TRACE(other.string());
    auto refused = write_text_file(other.string(), "x", tavrin::shell::save_path_granted);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("[EXPORT_WRITE] Saving the file"));
    EXPECT_TRUE(refused.error().ends_with(
        ": Tavrin saves only to a file you chose in its save dialog. Choose where to save it again."));
    EXPECT_FALSE(fs::exists(other));
  }
  auto named = write_text_file((dir / "Other.csv").string(), "x", tavrin::shell::save_path_granted);
  EXPECT_EQ(named.error(),
            "[EXPORT_WRITE] Saving the file “Other.csv”: Tavrin saves only to a file you chose in its save dialog. "
            "Choose where to save it again.");
}

TEST(WriteTextFile, SystemErrorsCarryTheirCause) {
  TempDir dir;
  auto always = [](const fs::path&) { return true; };
  auto missing_folder = write_text_file((dir / "gone" / "a.txt").string(), "x", always);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(),
            "[EXPORT_WRITE/NOT_FOUND] Saving the file “a.txt”: No such file or directory (os error 2)");

  // A read-only folder: checked in a child process without root's override of file modes.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The mode bits stop no one running as root, so the write happens in a child that can give up
  // root while the test itself keeps its rights.
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    auto result = write_text_file((dir / "locked" / "a.txt").string(), "x", always);
    std::string text = result ? "ok" : result.error();
    ssize_t ignored = write(pipe_fds[1], text.data(), text.size());
    (void)ignored;
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied buffers a second time.
    _exit(0);
  }
  // The parent's copy of the write end has to go first: read reports the end of the pipe only when
  // no writer is left.
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "[EXPORT_WRITE/PERMISSION_DENIED] Saving the file “a.txt”: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(dir / "locked" / "a.txt"));
}
