/*
 * Gives tests temporary folders, whole-file reading and writing, a way to run a program to its
 * end, and the lookup of the real test files. run_process builds on the first two: the child
 * writes into a TempDir, and its output is read back before that folder is removed. The lookup
 * reads the environment on each call, so a changed variable takes effect at once.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace tavrin::test {

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so it needs a string it can write to.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

void touch(const std::filesystem::path& path) { write_file(path, "x"); }

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  TempDir scratch;
  // Files, not pipes: a child with much output would fill a pipe and block while waitpid waits for
  // it.
  auto out_path = scratch / "out";
  auto err_path = scratch / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& entry : env) {
    // The key keeps its '=', so "HOME=/x" replaces HOME but leaves HOMEPAGE alone.
    auto key = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(key); });
    environment.push_back(entry);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit code and gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
}

std::filesystem::path real_testdata() {
  const char* chosen = std::getenv("TAVRIN_TESTDATA_REAL");
  // A variable set to nothing counts as not set.
  return chosen && *chosen ? chosen : TAVRIN_TESTDATA_REAL;
}

std::string real_testdata_missing() {
  std::error_code error;
  if (std::filesystem::is_directory(real_testdata(), error)) return {};
  return "real test files not found at " + real_testdata().string() +
         " (TAVRIN_TESTDATA_REAL): set TAVRIN_TESTDATA_REAL to their folder to run this suite";
}

bool real_testdata_required() {
  const char* required = std::getenv("TAVRIN_REQUIRE_REAL_TESTDATA");
  return required && std::string_view(required) == "1";
}

}  // namespace tavrin::test
