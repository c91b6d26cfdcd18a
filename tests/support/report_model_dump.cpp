// Prints the Report built over takes' Report replies (one file per take) as its canonical JSON: what
// the parity test compares with the interface's model (tests/e2e/report_model_parity.test.mjs).
// A test tool: never installed, never part of the program.
// Usage: tavrin_report_model_dump reply.json [reply.json ...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "read_models/report/capture_records.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report/report_json.hpp"

namespace {

int fail(const std::string& sentence) {
  std::fprintf(stderr, "tavrin_report_model_dump: %s\n", sentence.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin::report;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s reply.json [reply.json ...]  (one take's Report reply per file)\n", argv[0]);
    return 2;
  }
  try {
    std::vector<std::shared_ptr<const CaptureRecord>> takes;
    for (int i = 1; i < argc; ++i) {
      std::ifstream file(argv[i], std::ios::binary);
      if (!file) return fail(std::string("cannot read ") + argv[i] + ": " + std::strerror(errno));
      std::ostringstream text;
      text << file.rdbuf();
      auto record = parse_capture_record(text.str());
      if (!record) return fail(std::string(argv[i]) + " is not a take's Report reply: " + record.error());
      takes.push_back(std::make_shared<const CaptureRecord>(std::move(*record)));
    }
    auto report = build_report(std::move(takes));
    if (!report) return fail("no report: " + report.error());
    const std::string json = report_json(*report);
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write the report");
  } catch (const std::exception& e) {
    return fail(std::string("the report failed: ") + e.what());
  }
}
