// The core's Report model over takes' Report replies (one file per take), timed per run: the texts
// read into records (`parse_capture_record`) and `build_report` over all of them, each in processor
// and wall time, with the resident memory the run held. Prints one JSON object for
// bench/report_model/bench.mjs, which sets it beside the interface's model on the same texts.
// Usage: report_model_core [--runs N] reply.json [reply.json ...]
// The files are read into memory once, before the first run; each run starts from those texts and
// drops its records and report before the next, so a run after the first reuses the process's memory.
#include <time.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "process_figures.hpp"
#include "read_models/report/capture_records.hpp"
#include "read_models/report/report.hpp"
#include "support/capture_record_text.hpp"

namespace {

using namespace tavrin::report;
using tavrin::bench::peak_rss_mib;
using tavrin::bench::rss_mib;

double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}



struct RunFigures {
  double parse_cpu_ms = 0;
  double parse_wall_ms = 0;
  double build_cpu_ms = 0;
  double build_wall_ms = 0;
  double rss_mib = 0;  // held with the records and the report alive
  std::size_t events = 0;
  std::size_t activities = 0;
  std::size_t decisions = 0;
};

struct Failure {
  std::string sentence;
};

// One run in a function of its own, so its records and report are freed before the next starts.
RunFigures run_once(const std::vector<std::string>& texts, const std::vector<std::string>& names) {
  RunFigures figures;
  double cpu = cpu_ms();
  double wall = wall_ms();
  std::vector<std::shared_ptr<const CaptureRecord>> takes;
  takes.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto record = parse_capture_record(texts[i]);
    if (!record) throw Failure{names[i] + " is not a take's Report reply: " + record.error()};
    figures.events += record->session.events.size();
    takes.push_back(std::make_shared<const CaptureRecord>(std::move(*record)));
  }
  figures.parse_cpu_ms = cpu_ms() - cpu;
  figures.parse_wall_ms = wall_ms() - wall;
  cpu = cpu_ms();
  wall = wall_ms();
  auto report = build_report(std::move(takes));
  if (!report) throw Failure{"no report: " + report.error()};
  figures.build_cpu_ms = cpu_ms() - cpu;
  figures.build_wall_ms = wall_ms() - wall;
  figures.rss_mib = rss_mib();
  figures.activities = report->activities.size();
  figures.decisions = report->decisions.size();
  return figures;
}

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Failure{std::string("cannot read ") + path + ": " + std::strerror(errno)};
  std::ostringstream text;
  text << file.rdbuf();
  return std::move(text).str();
}

std::string number(double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return error == std::errc{} ? std::string(buffer, end) : "null";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      names.emplace_back(arg);
    }
  }
  if (names.empty() || runs < 1) {
    std::fprintf(stderr, "usage: %s [--runs N] reply.json [reply.json ...]  (one take's Report reply per file)\n", argv[0]);
    return 2;
  }
  try {
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    for (const auto& name : names) {
      texts.push_back(read_file(name.c_str()));
      bytes += texts.back().size();
    }
    const double rss_with_texts = rss_mib();
    std::string out = "{\"takes\":" + std::to_string(texts.size()) + ",\"bytes\":" + std::to_string(bytes) +
                      ",\"rss_with_texts_mib\":" + number(rss_with_texts) + ",\"runs\":[";
    for (int r = 0; r < runs; ++r) {
      const RunFigures f = run_once(texts, names);
      if (r > 0) out += ',';
      out += "{\"parse_cpu_ms\":" + number(f.parse_cpu_ms) + ",\"parse_wall_ms\":" + number(f.parse_wall_ms) +
             ",\"build_cpu_ms\":" + number(f.build_cpu_ms) + ",\"build_wall_ms\":" + number(f.build_wall_ms) +
             ",\"rss_mib\":" + number(f.rss_mib) + ",\"events\":" + std::to_string(f.events) +
             ",\"activities\":" + std::to_string(f.activities) + ",\"decisions\":" + std::to_string(f.decisions) + "}";
    }
    out += "],\"peak_rss_mib\":" + number(peak_rss_mib()) + "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "report_model_core: %s\n", failure.sentence.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "report_model_core: the report failed: %s\n", e.what());
    return 1;
  }
}
