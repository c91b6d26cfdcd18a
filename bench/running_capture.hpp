// `tavrin-cli capture` running on its own library and an ephemeral port, for the benchmarks and
// load tools that drive the real capture listener.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_runs.hpp"
#include "support/big_library.hpp"

namespace tavrin::bench {

using namespace std::chrono_literals;

// `tavrin-cli capture` with its own library; its standard output is read (and dropped) as it
// comes, as a terminal or a log collector would.
class RunningCapture {
 public:
  explicit RunningCapture(const fs::path& home, bool big_library = false) : home_(home) {
    if (big_library) test::copy_big_library(build_dir() / "test-artifacts", library());
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
      ::setenv("HOME", home.c_str(), 1);
      auto cli = (build_dir() / "tavrin-cli").string();
      ::execl(cli.c_str(), cli.c_str(), "capture", "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      std::vector<char> buffer(1 << 16);
      ssize_t n;
      while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        pending.append(buffer.data(), static_cast<size_t>(n));
        size_t start = 0, at;
        while ((at = pending.find('\n', start)) != std::string::npos) {
          std::string_view line(pending.data() + start, at - start);
          if (line.starts_with("REPLY ") || line.starts_with("ERROR ") ||
              line.find("TCP listener running on") != std::string_view::npos) {
            std::lock_guard lock(mutex_);
            if (line.starts_with("REPLY "))
              replies_.emplace_back(line.substr(6));
            else if (line.starts_with("ERROR "))
              replies_.emplace_back(line);
            else
              port_ = static_cast<uint16_t>(std::stoi(std::string(line.substr(line.rfind(':') + 1))));
            changed_.notify_all();
          }
          start = at + 1;
        }
        pending.erase(0, start);
      }
      ::close(fd);
    });
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 60s, [&] { return port_ != 0; })) std::abort();
  }
  pid_t pid() const { return pid_; }

  ~RunningCapture() {
    stop_polling();
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    reader_.join();
  }

  nlohmann::json metrics() { return nlohmann::json::parse(command("get_bridge_metrics")); }

  // Runs one command through the program's input: the reply, or the line "ERROR <text>". A
  // command that walks a large folder may take minutes on a loaded machine.
  std::string command(const std::string& name, const std::string& args = "{}") {
    std::lock_guard one_at_a_time(command_mutex_);
    std::unique_lock lock(mutex_);
    size_t before = replies_.size();
    std::string line = name + " " + args + "\n";
    if (::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    if (!changed_.wait_for(lock, 600s, [&] { return replies_.size() > before; })) std::abort();
    return replies_.back();
  }

  // The interface's library polling: the take list and the project list every 5 s.
  void start_polling() {
    poller_ = std::thread([this] {
      while (!stopping_) {
        command("list_saved_sessions");
        command("list_projects");
        for (int i = 0; i < 50 && !stopping_; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  }
  void stop_polling() {
    stopping_ = true;
    if (poller_.joinable()) poller_.join();
  }

  // Polls until every expected event is stored or dropped; the time it took.
  double wait_until_settled(uint64_t expected) {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 120s) {
      auto m = metrics();
      if (m["events_persisted"].get<uint64_t>() + m["dropped_packets"].get<uint64_t>() +
                  m["session_discarded"].get<uint64_t>() >=
              expected &&
          m["queue_depth"] == 0)
        break;
      std::this_thread::sleep_for(5ms);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  uint16_t port() const { return port_; }
  fs::path library() const { return home_ / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite"; }

 private:
  fs::path home_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::thread poller_;
  std::atomic<bool> stopping_{false};
  std::mutex command_mutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> replies_;
  uint16_t port_ = 0;
};

}  // namespace tavrin::bench
