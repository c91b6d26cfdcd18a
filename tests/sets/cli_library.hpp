// A library built through tavrin-cli in a temporary home: projects made by the command, their
// stored paths and takes written into the file the command created.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {

struct CliLibrary {
  TempDir home;
  int next_take = 1;

  std::filesystem::path app_data() const { return home / "data" / "com.vantor.tavrin-studio"; }

  ProcessResult cli(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return run_process({TAVRIN_CLI_PATH, "invoke", command, args.dump()},
                       {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()});
  }
  // The reply: the last line of standard output (the reply is all it holds).
  nlohmann::ordered_json ok(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    auto result = cli(command, args);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.out << result.err;
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    auto last = out.rfind('\n');
    return nlohmann::ordered_json::parse(last == std::string::npos ? out : out.substr(last + 1));
  }
  // The error text: the last line of standard output.
  std::string error(const std::string& command, const nlohmann::json& args) {
    auto result = cli(command, args);
    EXPECT_EQ(result.exit_code, 1) << command << ": " << result.out;
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    auto last = out.rfind('\n');
    return last == std::string::npos ? out : out.substr(last + 1);
  }
  sqlite::Connection db() { return open_db(app_data() / "tavrin-studio.sqlite"); }

  std::string create_project(const std::string& name) { return ok("create_project", {{"displayName", name}}); }

  void set_ableton_path(const std::string& project_id, const std::string& path) {
    auto connection = db();
    auto statement = connection.prepare("UPDATE projects SET ableton_path = ?1 WHERE id = ?2");
    ASSERT_TRUE(statement);
    statement->bind(1, path).bind(2, project_id);
    ASSERT_TRUE(statement->run());
  }

  // A finished take of the project anchored to the set path.
  void add_take(const std::string& project_id, const std::string& als_path) {
    const int n = next_take++;
    auto connection = db();
    auto statement = connection.prepare(
        "INSERT INTO sessions (id, project_id, capture_status, als_path, started_at_ms, ended_at_ms, created_at_ms) "
        "VALUES (?1, ?2, 'complete', ?3, ?4, ?4, ?4)");
    ASSERT_TRUE(statement);
    statement->bind(1, "session-" + std::to_string(n)).bind(2, project_id).bind(3, als_path).bind(4, n);
    ASSERT_TRUE(statement->run());
  }
};

}  // namespace tavrin::test
