// Helpers shared by the test suites.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::test {

// A fresh folder under the system's temporary folder, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs a program with an argument vector (no shell) and extra environment entries "K=V".
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);
// A one-byte file, with the folders it sits in.
void touch(const std::filesystem::path& path);

// The real files that nobody here wrote: $TAVRIN_TESTDATA_REAL when set, else the folder chosen
// when the build was configured (beside the repository by default).
std::filesystem::path real_testdata();

// Empty when the real files are there; otherwise the one line that says why a suite skipped.
std::string real_testdata_missing();

// TAVRIN_REQUIRE_REAL_TESTDATA=1 (as in CI) turns a missing folder into a failure.
bool real_testdata_required();

}  // namespace tavrin::test

// First statement of a test that reads the real files: skips it when they are absent, or fails it
// when they are required.
#define SKIP_WITHOUT_REAL_TESTDATA()                                                  \
  do {                                                                                \
    if (auto missing = ::tavrin::test::real_testdata_missing(); !missing.empty()) {   \
      if (::tavrin::test::real_testdata_required()) FAIL() << missing;                \
      GTEST_SKIP() << missing;                                                        \
    }                                                                                 \
  } while (0)
