// The fake share service (share_service.py) on a free loopback port, for one test or benchmark
// process: started with port 0, its address read back from the line it prints, and ended with
// this object (or with the thread that started it, should the process die first). A port of its
// own means two people's runs never meet.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "support/child_process.hpp"
#include "support/waits.hpp"

namespace tavrin::test {

class FakeShareProcess {
 public:
  explicit FakeShareProcess(const std::string& script) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      end_with_test_program(parent);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/usr/bin/python3", "python3", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    lead_own_group(pid_);
    ::close(out[1]);
    std::string printed = first_line(out[0]);
    ::close(out[0]);  // it prints nothing more
    const std::string prefix = "fake share service at ";
    if (!printed.starts_with(prefix)) {
      stop();
      throw std::runtime_error("the fake share service did not start (" + script + "): " + printed);
    }
    base_ = printed.substr(prefix.size());
  }
  ~FakeShareProcess() { stop(); }
  FakeShareProcess(const FakeShareProcess&) = delete;
  FakeShareProcess& operator=(const FakeShareProcess&) = delete;

  // "http://127.0.0.1:<port>", no slash at the end.
  const std::string& base() const { return base_; }

 private:
  static std::string first_line(int fd) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + tavrin::test::LONG_WAIT;
    std::string line;
    char c;
    while (steady_clock::now() < until) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      if (::read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  void stop() {
    end_child(pid_);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string base_;
};

}  // namespace tavrin::test
