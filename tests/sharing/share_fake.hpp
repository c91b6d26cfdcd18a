// The fake share service as the sharing suites see it: its address, its control requests, its
// request log, and tavrin-cli that shares through it, run against a data folder of a test's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tavrin::test {

// This process's own fake on a free port (share_fake.cpp), "http://127.0.0.1:<port>".
const std::string& fake_share_base();

// Sends one request with curl's command-line tool; returns the reply body.
inline std::string fake_request(const std::string& method, const std::string& path, const std::string& body = "") {
  std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-X", method, fake_share_base() + path};
  if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  return run_process(argv).out;
}

inline void fake_reset() { fake_request("POST", "/__fake/reset"); }
inline void fake_rules(const nlohmann::json& rules) { fake_request("POST", "/__fake/rules", rules.dump()); }
inline void fake_flags(const nlohmann::json& flags) { fake_request("POST", "/__fake/flags", flags.dump()); }

// The request log, one object per request: method, path, headers, body (or bodySha256 for uploads).
inline std::vector<nlohmann::json> fake_log() {
  std::vector<nlohmann::json> entries;
  std::string text = fake_request("GET", "/__fake/log");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) entries.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return entries;
}

inline std::vector<std::string> fake_log_lines() {
  std::vector<std::string> lines;
  for (const auto& entry : fake_log())
    lines.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
  return lines;
}

// tavrin-cli against the fake (its address from TAVRIN_TEST_SHARE_BASE), with XDG_DATA_HOME and
// HOME in `home`.
struct ShareCli {
  std::filesystem::path home;

  std::filesystem::path data_dir() const { return home / "com.vantor.tavrin-studio"; }

  ProcessResult invoke(const std::string& name, const std::string& args = "{}") const {
    return run_process({TAVRIN_SHARE_CLI_PATH, "invoke", name, args},
                       {"XDG_DATA_HOME=" + home.string(), "HOME=" + home.string(),
                        "TAVRIN_TEST_SHARE_BASE=" + fake_share_base()});
  }
  // The reply's line without its line break.
  std::string reply(const std::string& name, const std::string& args = "{}") const {
    auto result = invoke(name, args);
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

}  // namespace tavrin::test
