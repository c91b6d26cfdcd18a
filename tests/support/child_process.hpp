// Programs a test starts stay no longer than the test: each leads a process group of its own (so
// what it starts goes with it), is ended by the object that started it, and is killed by the
// kernel should the test program abort or be killed first (a failed ASSERT in a thread, a hang
// guard, ctest's own limit). Left behind, a serving program outlived ctest by many minutes.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/long_wait.hpp"

namespace tavrin::test {

// In the child, between fork and exec. The parent-death signal follows the thread that forked:
// children are started from the test's own thread, which lives as long as the test program.
inline void end_with_test_program(pid_t parent) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the test program ended before the signal was set
}

// In the parent right after fork: the group exists before any signal is sent to it.
inline void lead_own_group(pid_t child) {
  if (child > 0) ::setpgid(child, child);
}

// Asks the child's group to end (SIGTERM, or `signal`), kills it after `grace`, and reaps the
// child. A program that does not end when asked fails the test rather than hanging it.
inline void end_child(pid_t child, std::chrono::milliseconds grace = LONG_WAIT, int signal = SIGTERM) {
  if (child <= 0) return;
  ::kill(-child, signal);
  ::kill(child, signal);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (::waitpid(child, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ADD_FAILURE() << "program " << child << " did not end within " << grace.count() / 1000.0
                    << " s of SIGTERM; killed it";
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-child, SIGKILL);  // whatever it started and left behind
}

// Ends a started child when it goes out of scope, also when an assertion returns early.
class EndsChild {
 public:
  explicit EndsChild(pid_t child, int signal = SIGTERM) : child_(child), signal_(signal) {}
  ~EndsChild() { end_child(child_, LONG_WAIT, signal_); }
  EndsChild(const EndsChild&) = delete;
  EndsChild& operator=(const EndsChild&) = delete;

 private:
  pid_t child_;
  int signal_;
};

}  // namespace tavrin::test
