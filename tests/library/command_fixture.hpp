// Runs library commands in-process against a fresh library, with the shared state in reach
// so tests can set the open set, the current take and the port-conflict flag.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "capture/app_state.hpp"
#include "capture/take_fixture.hpp"
#include "commands/dispatcher.hpp"

namespace tavrin::test {

// The dispatcher needs somewhere to send events; these tests look at replies and shared state, so
// what is emitted is dropped.
class NoEvents : public commands::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// Tests either run a command and check its reply, or set the shared state directly first. The app
// and the sink are declared before the dispatcher, which is built from them, and must stay in that
// order.
struct CommandTest : LibraryTest {
  AppState app;
  NoEvents events;
  // Tasks run at once on the calling thread, so a task command can reply before dispatch returns.
  commands::Dispatcher dispatcher{{app, events}, [](std::function<void()> task) { task(); }};

  // The base fixture comes first, then the library is opened in its folder. If opening fails, no
  // command is registered.
  void SetUp() override {
    LibraryTest::SetUp();
    auto opened = open_library(app, dir.path());
    ASSERT_TRUE(opened) << opened.error();
    commands::register_all_commands(dispatcher);
  }

  // The reply is read as soon as dispatch returns. A command that has not replied by then gives
  // the failure "no reply" instead of a wait.
  commands::CommandResult run(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    std::optional<commands::CommandResult> result;
    EXPECT_TRUE(dispatcher.dispatch(name, args.dump(), [&](commands::CommandResult r) { result = std::move(r); }));
    return result ? std::move(*result) : commands::CommandResult(std::unexpected(commands::CommandFailure{"no reply"}));
  }
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto result = run(name, args);
    EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error().message);
    return result ? nlohmann::json::parse(result->body) : nlohmann::json();
  }
  // An unexpected success is reported and gives an empty text.
  std::string error(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    auto result = run(name, args);
    EXPECT_FALSE(result) << name << " succeeded: " << (result ? result->body : "");
    return result ? std::string() : result.error().message;
  }

  SessionStatus current() {
    std::lock_guard lock(app.session->mutex);
    return app.session->value.status();
  }
  void make_current(const std::string& id, uint64_t started) {
    std::lock_guard lock(app.session->mutex);
    app.session->value.restore_active(id, started, started);
  }
  // Leaving out the second value clears the take's set as well.
  void set_open_set(std::optional<std::string> open, std::optional<std::string> bound = std::nullopt) {
    std::lock_guard lock(app.connection->mutex);
    app.connection->value.open_als_path = std::move(open);
    app.connection->value.take_als_path = std::move(bound);
  }
  std::optional<std::string> bound_set() {
    std::lock_guard lock(app.connection->mutex);
    return app.connection->value.take_als_path;
  }
  size_t recent_events() {
    std::lock_guard lock(app.recent_events->mutex);
    return app.recent_events->value.size();
  }
  void add_recent_event() {
    std::lock_guard lock(app.recent_events->mutex);
    app.recent_events->value.push_back(TavrinEvent{});
  }
  // The path and archive time are pieces of SQL: a path needs its own quotes, a time is a bare
  // number.
  void add_project(const std::string& id, const std::string& path = "NULL", const std::string& archived = "NULL") {
    exec("INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, updated_at_ms) "
         "VALUES ('" + id + "', '" + id + "', " + path + ", " + archived + ", 1, 1)");
  }
};

}  // namespace tavrin::test
