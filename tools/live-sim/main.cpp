// live-sim: the control surface's stand-in. Replays a JSON-lines scenario to the capture port.
//
//   live-sim SCENARIO [--port N] [--rate EVENTS_PER_S | --timed] [--repeat N] [--seconds S]
//            [--keep-times] [--stamp-send-time]
//
// Each non-empty line is sent as written, except:
//   {"__sim":{"sleep_ms":N}}       pauses N ms
//   {"__sim":{"reconnect":true}}   closes the connection and opens a new one (a new peer port)
//   {"__sim":{"close":true}}       closes the connection (the next line reconnects)
// Objects with a "timestamp_ms" are moved so the scenario starts now (relative offsets kept)
// unless --keep-times; --stamp-send-time writes the moment of sending instead (for delay figures).
// Pacing: as fast as possible (default), a fixed rate, or the scenario's own time stamps (--timed).
// --repeat plays the scenario N times; --seconds keeps cycling it until S seconds have passed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

struct Options {
  std::string scenario;
  int port = 9001;
  double rate = 0;  // events per second; 0 = as fast as possible
  // Takes precedence over `rate` for lines that carry a time stamp; lines without one still follow
  // `rate` if it is set.
  bool timed = false;
  long repeat = 1;
  // Above zero it replaces `repeat` as the stopping rule.
  double seconds = 0;
  bool keep_times = false;
  bool stamp_send_time = false;
};

// One scenario line, either a `__sim` directive or a message. `load` fills it once and every round
// reads it unchanged.
struct Line {
  std::string text;                    // sent verbatim when `object` is absent
  std::optional<ordered_json> object;  // a message whose time stamp is rewritten
  std::optional<uint64_t> timestamp;   // its own time stamp
  long sleep_ms = 0;
  bool reconnect = false;
  bool close = false;
};

int usage() {
  std::cerr << "usage: live-sim SCENARIO [--port N] [--rate EVENTS_PER_S | --timed] [--repeat N] [--seconds S]\n"
               "                [--keep-times] [--stamp-send-time]\n";
  return 2;
}

// Wall-clock time goes into messages and the final report; pacing uses the steady `Clock`, which a
// change to the system time cannot disturb.
uint64_t wall_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Gives nullopt only when the file cannot be opened. A line that is not valid JSON is no error: it
// is kept as text, so a scenario can also send malformed input.
std::optional<std::vector<Line>> load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<Line> lines;
  std::string text;
  while (std::getline(in, text)) {
    // `getline` leaves the carriage return of a CRLF file in place; without this a blank line
    // would not count as empty.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    Line line;
    auto parsed = ordered_json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
      if (auto sim = parsed.find("__sim"); sim != parsed.end() && sim->is_object()) {
        line.sleep_ms = sim->value("sleep_ms", 0L);
        line.reconnect = sim->value("reconnect", false);
        line.close = sim->value("close", false);
        lines.push_back(line);
        continue;
      }
      // Only a non-negative integer stamp qualifies. A negative, fractional or quoted one leaves
      // the message as plain text, with no rewriting and no part in `--timed` pacing.
      if (auto stamp = parsed.find("timestamp_ms"); stamp != parsed.end() && stamp->is_number_unsigned()) {
        // Read before the move below, because `stamp` points into `parsed`.
        line.timestamp = stamp->get<uint64_t>();
        line.object = std::move(parsed);
      }
    }
    // Kept for stamped objects too: `--keep-times` sends these original bytes instead of a fresh
    // dump, which would lose the spacing.
    line.text = std::move(text);
    lines.push_back(std::move(line));
  }
  return lines;
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Turns off Nagle's algorithm, so that small lines leave at once instead of being held back and
  // bunched, which would blur the pacing.
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

// `send` may accept only part of the data, so the loop continues from where it stopped.
// MSG_NOSIGNAL turns a connection closed by the receiver into an error return; otherwise SIGPIPE
// would end the process before the failure could be reported.
bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Advances the loop's own `i`, so the value is consumed and not parsed again as an option.
    // Gives nullptr when the option is the last argument.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--port") {
      auto v = next();
      if (!v) return usage();
      options.port = std::atoi(v);
    } else if (arg == "--rate") {
      auto v = next();
      if (!v) return usage();
      options.rate = std::atof(v);
    } else if (arg == "--timed") {
      options.timed = true;
    } else if (arg == "--repeat") {
      auto v = next();
      if (!v) return usage();
      options.repeat = std::atol(v);
    } else if (arg == "--seconds") {
      auto v = next();
      if (!v) return usage();
      options.seconds = std::atof(v);
    } else if (arg == "--keep-times") {
      options.keep_times = true;
    } else if (arg == "--stamp-send-time") {
      options.stamp_send_time = true;
    } else if (!arg.starts_with("--") && options.scenario.empty()) {
      options.scenario = arg;
    } else {
      return usage();
    }
  }
  // `atoi` gives 0 for text that is not a number, so such a port is refused here as well.
  if (options.scenario.empty() || options.port <= 0 || options.port > 65535 || options.rate < 0 || options.repeat < 1)
    return usage();

  auto lines = load(options.scenario);
  if (!lines) {
    std::cerr << "live-sim: cannot read " << options.scenario << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  // The first stamp in file order, not the smallest, is the zero point for every offset.
  std::optional<uint64_t> first_stamp;
  for (const auto& line : *lines)
    if (line.timestamp) {
      first_stamp = line.timestamp;
      break;
    }

  int fd = connect_to(options.port);
  if (fd < 0) {
    std::cerr << "live-sim: cannot connect to 127.0.0.1:" << options.port << ": " << std::strerror(errno) << '\n';
    return 1;
  }

  const auto started = Clock::now();
  const uint64_t started_wall = wall_ms();
  uint64_t sent = 0;
  auto interval = options.rate > 0 ? std::chrono::duration<double>(1.0 / options.rate) : std::chrono::duration<double>(0);
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };

  for (long round = 0;; ++round) {
    // With `--seconds` the limit is tested here and again before each line, so a round can end
    // midway; a pause already begun still runs to its end.
    if (options.seconds > 0 ? elapsed() >= options.seconds : round >= options.repeat) break;
    // Both clocks are read afresh for each round, so a repeated scenario gets current stamps and
    // its `--timed` schedule starts over.
    const uint64_t round_wall = wall_ms();
    const auto round_start = Clock::now();
    for (const auto& line : *lines) {
      if (options.seconds > 0 && elapsed() >= options.seconds) break;
      // The pause comes before any close, so a directive with both `sleep_ms` and `reconnect`
      // waits on the old connection.
      if (line.sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(line.sleep_ms));
      if (line.reconnect || line.close) {
        ::close(fd);
        fd = -1;
        if (line.close) continue;
      }
      if (line.sleep_ms > 0 || line.reconnect) {
        // A failure here is not reported yet: `fd` stays -1 and the next message line tries once
        // more before giving up.
        if (fd < 0) fd = connect_to(options.port);
        continue;
      }
      if (fd < 0 && (fd = connect_to(options.port)) < 0) {
        std::cerr << "live-sim: cannot reconnect: " << std::strerror(errno) << '\n';
        return 1;
      }
      // Stamps 5000, 5250 and 4900 give offsets 0, 250 and 0: one earlier than the first is held
      // at 0, since the unsigned subtraction would wrap round.
      uint64_t offset = line.timestamp && first_stamp && *line.timestamp > *first_stamp ? *line.timestamp - *first_stamp : 0;
      if (options.timed && line.timestamp) {
        std::this_thread::sleep_until(round_start + std::chrono::milliseconds(offset));
      } else if (options.rate > 0) {
        // Due times count from the start of the run, so small delays do not add up. At 200 events
        // per second the interval is 5 ms, and the line sent after 40 others is due at 200 ms.
        // After a long pause, overdue lines go out without waiting until the schedule is caught
        // up.
        std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(interval * sent));
      }
      std::string text = line.text;
      if (line.object && (options.stamp_send_time || !options.keep_times)) {
        // Works on a copy, as later rounds need the original object.
        auto object = *line.object;
        object["timestamp_ms"] = options.stamp_send_time ? wall_ms() : round_wall + offset;
        text = object.dump();
      }
      // The newline ends the message for the receiver; `load` stripped the one from the file.
      text += '\n';
      if (!send_all(fd, text)) {
        std::cerr << "live-sim: send failed after " << sent << " lines: " << std::strerror(errno) << '\n';
        return 1;
      }
      ++sent;
    }
  }
  // `fd` is -1 here when the scenario's last directive closed the connection.
  if (fd >= 0) ::close(fd);
  double seconds = elapsed();
  std::printf("live-sim: sent %llu lines in %.3f s (%.0f lines/s) from %llu\n", static_cast<unsigned long long>(sent),
              seconds, seconds > 0 ? sent / seconds : 0.0, static_cast<unsigned long long>(started_wall));
  return 0;
}
