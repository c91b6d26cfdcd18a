// The program with test hooks serving door 2 in a throw-away home, for organize tests that need
// commands at the same time or the program killed and started again.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/running_core.hpp"

namespace tavrin::test {

class ServingProgram : public RunningProgram {
 public:
  explicit ServingProgram(const std::filesystem::path& home, std::vector<std::string> environment = {})
      : RunningProgram(TAVRIN_TESTHOOKS_PATH, {TAVRIN_TESTHOOKS_PATH, "--serve"}, home, with_test_port(environment)) {
    auto line = wait_for([](const std::string& l) { return l.find("serving at http://127.0.0.1:") != std::string::npos; });
    port = std::stoi(line.substr(line.find("127.0.0.1:") + 10));
    token = line.substr(line.find("#token=") + 7);
  }
  // The reply as JSON, or the error text as a string; none when the program died meanwhile.
  std::optional<nlohmann::json> call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    auto result = client.Post(("/ipc/" + command).c_str(), {{"X-Tavrin-Token", token}}, args.dump(), "application/json");
    if (!result) return std::nullopt;
    if (result->status != 200) return nlohmann::json(result->body);
    return nlohmann::json::parse(result->body);
  }
  int port = 0;
  std::string token;

 private:
  static std::vector<std::string> with_test_port(std::vector<std::string> environment) {
    environment.push_back("TAVRIN_TEST_SECOND_INSTANCE=open");
    environment.push_back("TAVRIN_TEST_CAPTURE_PORT=0");
    return environment;
  }
};

}  // namespace tavrin::test
