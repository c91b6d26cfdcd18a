// Prints the path of the 500-take / 2,000,000-event test library beside this build, generating it
// first when missing (tests/support/big_library.hpp), for benchmarks written in Node.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "support/big_library.hpp"

int main() {
  try {
    auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    std::printf("%s\n", tavrin::test::big_library(build / "test-artifacts").c_str());
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "big library: %s\n", failure.what());
    return 1;
  }
}
