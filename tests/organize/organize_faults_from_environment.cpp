// In the program with test hooks only: the organizer ends the process at the point its
// environment names, so a test can kill the real program anywhere in a run.
// TAVRIN_TEST_ORGANIZE_KILL = "line:K" (after the K-th journal line) or "copy:K" (halfway through
// the K-th file copy). TAVRIN_TEST_ORGANIZE_PAUSE = "copy:K:MS" holds the run MS milliseconds
// halfway through the K-th file copy, so a test can act while that project runs however fast the
// machine copies.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "organize/organize_faults.hpp"

namespace {

struct FaultsFromEnvironment {
  FaultsFromEnvironment() {
    namespace faults = tavrin::test::organize_faults;
    if (const char* pause = std::getenv("TAVRIN_TEST_ORGANIZE_PAUSE"); pause && std::string(pause).starts_with("copy:")) {
      char* rest = nullptr;
      const long k = std::strtol(pause + 5, &rest, 10);
      const long ms = *rest == ':' ? std::strtol(rest + 1, nullptr, 10) : 0;
      faults::halfway_through_copy(static_cast<int>(k), [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
    }
    const char* chosen = std::getenv("TAVRIN_TEST_ORGANIZE_KILL");
    if (!chosen) return;
    const std::string text = chosen;
    const auto colon = text.find(':');
    if (colon == std::string::npos) return;
    const int k = std::atoi(text.c_str() + colon + 1);
    if (text.starts_with("line:")) faults::kill_after_journal_line(k);
    else if (text.starts_with("copy:")) faults::kill_halfway_through_copy(k);
  }
};

const FaultsFromEnvironment faults_from_environment;

}  // namespace
