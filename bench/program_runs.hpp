// Running the built programs from a benchmark: a command-line run with its output counted and
// its peak memory, and the program serving door 2 on an ephemeral port.
#pragma once

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The build folder: the benchmark programs live in its bench/ folder.
inline fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

// A throw-away home for a child: data, config, state and runtime folders under `home`.
inline std::vector<std::string> child_env(const fs::path& home) {
  return {"XDG_DATA_HOME=" + (home / "data").string(),     "HOME=" + home.string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_STATE_HOME=" + (home / "state").string(),
          "XDG_RUNTIME_DIR=" + (home / "run").string(),    "PATH=/usr/bin:/bin"};
}

struct Run {
  double seconds;
  long peak_kb;
  std::size_t out_bytes;
};

// Runs a program with its standard output counted and thrown away; peak memory from wait4.
inline Run run_counted(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 2);
    ::close(pipe_fds[0]);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::size_t counted = 0;
  std::vector<char> buffer(1 << 20);
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0) counted += std::size_t(got);
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + argv[0]);
  return {seconds, usage.ru_maxrss, counted};
}

// Door 2: the program with `--serve` (an ephemeral port); one POST per iteration on a fresh connection.
struct ServedProgram {
  pid_t pid = -1;
  int port = 0;
  std::string token;

  explicit ServedProgram(const fs::path& home) {
    for (const char* dir : {"config", "state", "run"}) fs::create_directories(home / dir);
    fs::permissions(home / "run", fs::perms::owner_all);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 1);
      int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 2);
      ::close(pipe_fds[0]);
      auto program = (build_dir() / "tavrin_studio").string();
      auto env = child_env(home);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      char serve[] = "--serve";
      char* args[] = {program.data(), serve, nullptr};
      ::execve(args[0], args, envp.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // "Tavrin Studio serving at http://127.0.0.1:<port>/#token=<token>"
    std::string seen;
    char c;
    const std::string marker = "serving at http://127.0.0.1:";
    while (::read(pipe_fds[0], &c, 1) == 1) {
      seen += c;
      if (c != '\n') continue;
      if (auto at = seen.find(marker); at != std::string::npos) {
        port = std::stoi(seen.substr(at + marker.size()));
        token = seen.substr(seen.find("#token=") + 7, 64);
        break;
      }
      seen.clear();
    }
    // Keep draining its output so the program never blocks on a full pipe.
    std::thread([fd = pipe_fds[0]] {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    }).detach();
    if (!port) throw std::runtime_error("the program did not start serving");
  }
  ~ServedProgram() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The whole answer's size (head included); fails unless the status is 200.
  std::size_t post(const std::string& command, const std::string& body = "{}") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    const std::string request = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nX-Tavrin-Token: " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    (void)::write(fd, request.data(), request.size());
    std::size_t total = 0;
    std::vector<char> buffer(1 << 20);
    std::string head;
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
      if (head.size() < 64) head.append(buffer.data(), std::size_t(std::min<ssize_t>(got, 64)));
      total += std::size_t(got);
    }
    ::close(fd);
    if (!head.starts_with("HTTP/1.1 200")) throw std::runtime_error("door 2 answered: " + head);
    return total;
  }

  long peak_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
  }
};

// One external run's figures: its time (manual timing), the bytes it answered, its peak memory.
inline void report(benchmark::State& state, double seconds, long peak_kb, std::size_t bytes) {
  state.SetIterationTime(seconds);
  state.counters["reply_bytes"] = double(bytes);
  state.counters["peak_kB"] = double(peak_kb);
}

}  // namespace tavrin::bench
