// The core running headless (`tavrin-cli capture` on an ephemeral port) for end-to-end tests:
// its standard output collected line by line, commands written to its input, and raw sockets
// to its capture port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/waits.hpp"

namespace tavrin::test {

using namespace std::chrono_literals;

// A program of ours running in a throw-away home, its standard output collected line by line.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, std::vector<std::string> argv, const std::filesystem::path& home,
                 std::vector<std::string> environment = {}) {
    // The child reads its input from in[0] and writes its output to out[1]; the test keeps in[1]
    // and out[0].
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    // These follow the caller's entries and are set in order, so a HOME passed in `environment` is
    // overridden and the program stays in the throw-away home.
    environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    environment.push_back("XDG_STATE_HOME=" + (home / "state").string());
    environment.push_back("HOME=" + home.string());
    // Read before the fork: a child asking for its parent afterwards could get another process if
    // the test program had already ended.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      end_with_test_program(parent);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::close(in[1]);
      ::close(out[0]);
      // putenv keeps the pointer and does not copy, so these strings must stay alive and unchanged
      // until execv.
      for (auto& variable : environment) ::putenv(variable.data());
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(program.c_str(), args.data());
      ::_exit(127);
    }
    lead_own_group(pid_);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The reader runs until every write end of the pipe is closed. That is why the parent closes
    // its own out[1]; left open, read would never return 0.
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<size_t>(n));
        size_t at;
        // One read may hold several lines or part of one: "ab\ncd" stores "ab" and keeps "cd"
        // until its newline comes. Text that never gets a newline is not stored.
        while ((at = pending.find('\n')) != std::string::npos) {
          std::lock_guard lock(mutex_);
          lines_.push_back(pending.substr(0, at));
          pending.erase(0, at + 1);
          changed_.notify_all();
        }
      }
      ::close(fd);
    });
  }
  ~RunningProgram() {
    ::close(stdin_);
    // The child must end before the join, because the reader stays blocked in read while the child
    // holds its output open.
    end_child(pid_);
    reader_.join();
  }

  // The first line from `from` on that matches; fails the test after the time limit.
  std::string wait_for(const std::function<bool(const std::string&)>& match, size_t from = 0,
                       std::chrono::milliseconds limit = LONG_WAIT) {
    // `match` runs with the mutex held, so it must not call output() or line_count(), which would
    // deadlock. On a timeout the failure is recorded but the test goes on, with an empty string
    // returned.
    std::unique_lock lock(mutex_);
    std::string found;
    bool ok = changed_.wait_for(lock, limit, [&] {
      for (size_t i = from; i < lines_.size(); ++i)
        if (match(lines_[i])) {
          found = lines_[i];
          return true;
        }
      return false;
    });
    if (!ok) ADD_FAILURE() << "waited " << limit.count() / 1000.0 << " s for a matching line; output so far:\n" << output_locked();
    return found;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_locked();
  }
  size_t line_count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  pid_t pid() const { return pid_; }
  // True while the process has not ended.
  bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 protected:
  void write_input(const std::string& line) {
    if (::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
  }

 private:
  // The caller must hold mutex_. Each line is cut to 300 characters to keep failure messages
  // readable.
  std::string output_locked() {
    std::string all;
    for (const auto& l : lines_) all += l.substr(0, 300) + "\n";
    return all;
  }
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The core running headless (`tavrin-cli capture`), commands on its input.
class RunningCore : public RunningProgram {
 public:
  using json = nlohmann::json;

  // `options` follow "capture --port 0" on the command line.
  explicit RunningCore(const std::filesystem::path& home, std::vector<std::string> options = {})
      : RunningProgram(TAVRIN_CLI_PATH, with_capture(std::move(options)), home) {
    auto bound = wait_for([](const std::string& l) { return l.find("TCP listener running on 127.0.0.1:") != std::string::npos; });
    port = static_cast<uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1)));
  }

  // The line count is taken before writing, so an earlier answer cannot match and a quick one is
  // not missed. Answers do not name their command, so send one at a time. An ERROR line comes back
  // whole as a JSON string.
  json command(const std::string& name, const std::string& args = "{}") {
    size_t from = line_count();
    write_input(name + " " + args + "\n");
    auto reply = wait_for([](const std::string& l) { return l.starts_with("REPLY ") || l.starts_with("ERROR "); }, from);
    if (!reply.starts_with("REPLY ")) return json(reply);
    return json::parse(reply.substr(6));
  }

  // Asks at least once, then every 20 ms or so, and returns the last metrics even when the time
  // runs out.
  json metrics_when(const std::function<bool(const json&)>& done) {
    auto until = std::chrono::steady_clock::now() + LONG_WAIT;
    json m;
    do {
      m = command("get_bridge_metrics");
      if (done(m)) return m;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << "metrics never reached the expected state: " << m.dump();
    return m;
  }

  uint16_t port = 0;

 private:
  // Static because it runs before the base class is constructed. Port 0 lets the system pick a
  // free port, so tests can run side by side.
  static std::vector<std::string> with_capture(std::vector<std::string> options) {
    std::vector<std::string> argv = {TAVRIN_CLI_PATH, "capture", "--port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }
};

// A connected socket; throws, naming the cause, when there is none (never returns -1 or leaks one).
inline int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
  return fd;
}

// send may take only part of the text: if 4 of 10 bytes go, the next turn sends the other 6.
// MSG_NOSIGNAL makes a closed peer an exception here instead of a SIGPIPE that ends the test
// program.
inline void send_text(int fd, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    auto n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    sent += static_cast<size_t>(n);
  }
}

}  // namespace tavrin::test
