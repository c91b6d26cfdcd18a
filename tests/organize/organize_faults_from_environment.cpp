// In the program with test hooks only: the organizer ends the process at the point its
// environment names, so a test can kill the real program anywhere in a run.
// TAVRIN_TEST_ORGANIZE_KILL = "line:K" (after the K-th journal line) or "copy:K" (halfway through
// the K-th file copy).
#include <cstdlib>
#include <string>

#include "organize/organize_faults.hpp"

namespace {

struct KillFromEnvironment {
  KillFromEnvironment() {
    const char* chosen = std::getenv("TAVRIN_TEST_ORGANIZE_KILL");
    if (!chosen) return;
    const std::string text = chosen;
    const auto colon = text.find(':');
    if (colon == std::string::npos) return;
    const int k = std::atoi(text.c_str() + colon + 1);
    namespace faults = tavrin::test::organize_faults;
    if (text.starts_with("line:")) faults::kill_after_journal_line(k);
    else if (text.starts_with("copy:")) faults::kill_halfway_through_copy(k);
  }
};

const KillFromEnvironment kill_from_environment;

}  // namespace
