// A bounded fuzz of what the control surface may send: 100,000 lines mutated from the telemetry
// scenarios (TAVRIN_FUZZ_LINES changes the count), first through the normaliser in this process,
// then through the capture port of the real `tavrin-cli capture`. Passing means no crash: the
// process is alive at the end and still answers. Figures: lines per second, how many were
// refused as malformed, how many became events.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/event_normalizer.hpp"
#include "capture/telemetry_event.hpp"
#include "core/outside_json.hpp"
#include "running_capture.hpp"

namespace {

using namespace tavrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

size_t fuzz_lines() {
  const char* text = std::getenv("TAVRIN_FUZZ_LINES");
  size_t count = text ? std::strtoull(text, nullptr, 10) : 0;
  return count > 0 ? count : 100'000;
}

std::vector<std::string> seed_lines() {
  std::vector<std::string> seeds;
  fs::path scenarios = fs::path(TAVRIN_SOURCE_DIR) / "tests" / "fixtures" / "scenarios";
  for (const auto& entry : fs::directory_iterator(scenarios)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("{\"protocol\"")) seeds.push_back(line);
  }
  if (seeds.empty()) seeds.push_back(R"({"protocol":"tavrin.v2","event_type":"tempo_changed","payload":{"tempo":120}})");
  return seeds;
}

// One mutation of a seed line; every kind of damage the issue list and a hostile peer suggest.
std::string mutate(std::string line, std::mt19937& random) {
  auto pick = [&](size_t n) { return n == 0 ? size_t(0) : std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  static const std::vector<std::string> inserts = {
      "1e400", "-1e999999", "NaN", "\xff\xfe", "\xc0\x80", "null", "[]", "{}", "\"", "\\", "\\u0000", "\\ud800",
      std::string(300, '[') + std::string(300, ']'), std::string(100'000, '['), "18446744073709551616",
      "-9223372036854775809", "\"payload\":\"" + std::string(260, '{') + "\"", ",", ":", "true"};
  int rounds = 1 + int(pick(3));
  for (int round = 0; round < rounds && !line.empty(); ++round) {
    size_t at = pick(line.size());
    switch (pick(6)) {
      case 0: line[at] = char(pick(256)); break;
      case 1: line.insert(at, inserts[pick(inserts.size())]); break;
      case 2: line.erase(at, pick(16) + 1); break;
      case 3: line.resize(at); break;
      case 4: line.insert(at, line.substr(at, pick(64))); break;
      default: {
        // A number replaced by an extreme one.
        size_t digit = line.find_first_of("0123456789", at);
        if (digit != std::string::npos) line.replace(digit, 1, inserts[pick(2)]);
      }
    }
  }
  for (char& c : line)
    if (c == '\n') c = ' ';  // one line stays one line
  return line;
}

std::vector<std::string> fuzz_corpus() {
  std::mt19937 random(89);
  auto seeds = seed_lines();
  std::vector<std::string> lines;
  lines.reserve(fuzz_lines());
  for (size_t i = 0; i < fuzz_lines(); ++i) lines.push_back(mutate(seeds[i % seeds.size()], random));
  return lines;
}

void BM_FuzzNormaliser(benchmark::State& state) {
  const auto lines = fuzz_corpus();
  uint64_t refused = 0, events = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto parsed = outside_json::parse(line);
      if (!parsed) {
        ++refused;
        continue;
      }
      auto normalized = capture_listener::normalize_event_json(std::move(*parsed));
      if (!normalized) {
        ++refused;
        continue;
      }
      auto event = TavrinEvent::deserialize(*normalized);
      if (!event) {
        ++refused;
        continue;
      }
      benchmark::DoNotOptimize(event->serialize_text());
      ++events;
    }
  }
  state.counters["lines_per_s"] = benchmark::Counter(double(lines.size()), benchmark::Counter::kIsRate);
  state.counters["refused"] = double(refused);
  state.counters["events"] = double(events);
}

void BM_FuzzCapturePort(benchmark::State& state) {
  const auto lines = fuzz_corpus();
  const fs::path home = fs::temp_directory_path() / ("tavrin-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  nlohmann::json metrics;
  {
    bench::RunningCapture core(home);
    for (auto _ : state) {
      // A few connections, as several local processes would send.
      constexpr size_t CONNECTIONS = 8;
      for (size_t c = 0; c < CONNECTIONS; ++c) {
        std::string batch;
        for (size_t i = c; i < lines.size(); i += CONNECTIONS) batch += lines[i] + "\n";
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(core.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
        for (size_t sent = 0; sent < batch.size();) {
          ssize_t n = ::send(fd, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;  // an HTTP-looking first line closes the connection: fine
          sent += size_t(n);
        }
        ::close(fd);
      }
      auto settled = std::chrono::steady_clock::now() + 60s;
      do {
        metrics = core.metrics();
      } while (metrics["queue_depth"] != 0 && std::chrono::steady_clock::now() < settled);
    }
    if (::waitpid(core.pid(), nullptr, WNOHANG) != 0 || !metrics.is_object())
      state.SkipWithError("the capture process did not survive");
  }
  fs::remove_all(home);
  state.counters["lines_per_s"] = benchmark::Counter(double(lines.size()), benchmark::Counter::kIsRate);
  state.counters["received"] = metrics.value("packets_received", 0.0);
  state.counters["malformed"] = metrics.value("malformed_packets", 0.0);
  state.counters["queued"] = metrics.value("events_queued", 0.0);
  state.counters["recovered"] = metrics.value("panics_recovered", 0.0);
}

}  // namespace

BENCHMARK(BM_FuzzNormaliser)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FuzzCapturePort)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
