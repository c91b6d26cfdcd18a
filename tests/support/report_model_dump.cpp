// Prints the Report built over takes' Report replies (one file per take) as its canonical JSON, or
// with --view its first view, the lines of filters and the items of selections: what the parity
// test compares with the interface's model (tests/e2e/report_model_parity.test.mjs); with
// --changelog the Changelog reader's sitting as load_changelog_sitting sends it
// (tests/e2e/changelog_parity.test.mjs).
// A test tool: never installed, never part of the program.
// Usage: tavrin_report_model_dump [--view queries.json | --changelog] reply.json [reply.json ...]
//   queries.json: [{"now": ms, "filters": [{"query","track","work"}], "selections": [{"period"|"type", "query"?, "track"?, "work"?, "offset"?, "limit"?}]}]
//   prints [{"view": {…}, "lines": [{"periods": […]}, …], "items": [{"items": […], "total", "shared"}, …]}, one per query
//   (a selection without offset and limit: all its items)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "read_models/report/capture_records.hpp"
#include "read_models/report/changelog_json.hpp"
#include "read_models/report/report.hpp"
#include "support/report_model_json.hpp"
#include "read_models/report/report_view.hpp"
#include "support/capture_record_text.hpp"

namespace {

int fail(const std::string& sentence) {
  std::fprintf(stderr, "tavrin_report_model_dump: %s\n", sentence.c_str());
  return 1;
}

std::string text_of(const nlohmann::json& o, const char* key) { return o.contains(key) ? o.at(key).get<std::string>() : std::string(); }

tavrin::report::ViewFilter filter_of(const nlohmann::json& o) {
  return {text_of(o, "query"), text_of(o, "track"), text_of(o, "work")};
}

// The view, lines and items each query asks for, as one JSON list.
std::string view_dump(const tavrin::report::Report& report, const nlohmann::json& queries) {
  using namespace tavrin::report;
  std::string out = "[";
  for (const auto& q : queries) {
    if (out.size() > 1) out += ',';
    const double now = q.at("now").get<double>();
    out += "{\"view\":" + view_json(report, now) + ",\"lines\":[";
    bool first = true;
    for (const auto& f : q.at("filters")) {
      if (!first) out += ',';
      first = false;
      out += lines_json(report, now, filter_of(f));
    }
    out += "],\"items\":[";
    first = true;
    for (const auto& s : q.at("selections")) {
      if (!first) out += ',';
      first = false;
      ItemSelection selection{std::nullopt, std::nullopt, filter_of(s)};
      if (s.contains("period")) selection.period = s.at("period").get<std::size_t>();
      if (s.contains("type")) selection.type = s.at("type").get<std::string>();
      ItemPage page;
      if (s.contains("offset")) page.offset = s.at("offset").get<std::size_t>();
      if (s.contains("limit")) page.limit = s.at("limit").get<std::size_t>();
      out += items_json(report, now, selection, page);
    }
    out += "]}";
  }
  return out + "]";
}

bool read_file(const char* path, std::string& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  out = text.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin::report;
  int first_take = 1;
  const char* queries_file = nullptr;
  bool changelog = false;
  if (argc > 2 && std::strcmp(argv[1], "--view") == 0) {
    queries_file = argv[2];
    first_take = 3;
  } else if (argc > 1 && std::strcmp(argv[1], "--changelog") == 0) {
    changelog = true;
    first_take = 2;
  }
  if (argc <= first_take) {
    std::fprintf(stderr, "usage: %s [--view queries.json | --changelog] reply.json [reply.json ...]  (one take's Report reply per file)\n", argv[0]);
    return 2;
  }
  try {
    nlohmann::json queries;
    if (queries_file) {
      std::string text;
      if (!read_file(queries_file, text)) return fail(std::string("cannot read ") + queries_file + ": " + std::strerror(errno));
      queries = nlohmann::json::parse(text);
    }
    std::vector<std::shared_ptr<const CaptureRecord>> takes;
    for (int i = first_take; i < argc; ++i) {
      std::string text;
      if (!read_file(argv[i], text)) return fail(std::string("cannot read ") + argv[i] + ": " + std::strerror(errno));
      auto record = parse_capture_record(text);
      if (!record) return fail(std::string(argv[i]) + " is not a take's Report reply: " + record.error());
      takes.push_back(std::make_shared<const CaptureRecord>(std::move(*record)));
    }
    auto report = build_report(std::move(takes));
    if (!report) return fail("no report: " + report.error());
    const std::string json = changelog ? changelog_sitting_json(*report) : queries_file ? view_dump(*report, queries) : report_json(*report);
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write the report");
  } catch (const std::exception& e) {
    return fail(std::string("the report failed: ") + e.what());
  }
}
