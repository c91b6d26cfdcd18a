#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>

#include "capture/app_state.hpp"
#include "commands/args.hpp"

namespace tavrin::commands {
namespace {

struct NullEvents : EventSink {
  void emit(std::string_view, std::string) override {}
};

struct DispatcherTest : ::testing::Test {
  AppState app;
  NullEvents events;
  std::vector<std::function<void()>> queued;
  Dispatcher dispatcher{{app, events}, [this](std::function<void()> task) { queued.push_back(std::move(task)); }};

  std::optional<CommandResult> call(std::string_view name, std::string_view args) {
    std::optional<CommandResult> reply;
    if (!dispatcher.dispatch(name, args, [&](CommandResult r) { reply = std::move(r); })) return std::nullopt;
    for (auto& task : queued) task();
    queued.clear();
    return reply;
  }
};

TEST(CommandTable, NamesAreUniqueSnakeCaseOfValidLength) {
  std::set<std::string_view> seen;
  for (const auto& spec : COMMAND_TABLE) {
    EXPECT_TRUE(seen.insert(spec.name).second) << spec.name;
    EXPECT_GE(spec.name.size(), 10u) << spec.name;
    EXPECT_LE(spec.name.size(), 31u) << spec.name;
    for (char c : spec.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << spec.name;
  }
  EXPECT_EQ(find_command("export_capture_bundle")->mode, Mode::Task);
  EXPECT_EQ(find_command("set_keep_in_tray")->mode, Mode::Immediate);
  EXPECT_FALSE(find_command("Set_keep_in_tray"));
}

TEST_F(DispatcherTest, UnknownOrUnregisteredNamesAreNotHandled) {
  EXPECT_FALSE(call("nope", "{}"));
  EXPECT_FALSE(call("get_keep_in_tray", "{}"));  // in the table, not registered here
  EXPECT_EQ(not_found_text("nope"), "Command nope not found");
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyAndCommand) {
  int calls = 0;
  dispatcher.add("send_desktop_notification", [&](const json& a, CommandEnv&) -> CommandResult {
    auto title = arg<std::string>(a, "send_desktop_notification", "title");
    if (!title) return std::unexpected(title.error());
    auto body = arg<std::string>(a, "send_desktop_notification", "body");
    if (!body) return std::unexpected(body.error());
    ++calls;
    return ok(json(*title + *body));
  });
  auto missing = call("send_desktop_notification", R"({"title":"t"})");
  EXPECT_EQ(missing->error().message,
            "invalid args `body` for command `send_desktop_notification`: "
            "command send_desktop_notification missing required key body");
  auto wrong = call("send_desktop_notification", R"({"title":null,"body":"b"})");
  EXPECT_TRUE(wrong->error().message.starts_with("invalid args `title` for command `send_desktop_notification`: "));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(call("send_desktop_notification", R"({"title":"a","body":"b"})")->value().body, "\"ab\"");
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromTheRunnerAndExceptionsBecomeFailures) {
  dispatcher.add("get_signature", [](const json&, CommandEnv&) -> CommandResult { throw std::runtime_error("boom"); });
  std::optional<CommandResult> reply;
  ASSERT_TRUE(dispatcher.dispatch("get_signature", "{}", [&](CommandResult r) { reply = std::move(r); }));
  EXPECT_FALSE(reply);  // not yet: queued on the pool
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  EXPECT_EQ(reply->error().message, "boom");
}

TEST_F(DispatcherTest, OptionalArgumentsTreatNullAsNone) {
  json args = json::parse(R"({"projectId":null})");
  auto id = optional_arg<std::string>(args, "refresh_project_folder_metadata", "projectId");
  ASSERT_TRUE(id);
  EXPECT_FALSE(*id);
  auto bad = optional_arg<std::string>(json::parse(R"({"projectId":3})"), "c", "projectId");
  EXPECT_FALSE(bad);
}


TEST(DispatcherLanes, OneCommandTakesAtMostItsShareOfThePool) {
  AppState app;
  NullEvents events;
  std::vector<std::function<void()>> pool;  // tasks handed to the pool and not yet run
  Dispatcher dispatcher({app, events}, [&](std::function<void()> task) { pool.push_back(std::move(task)); }, 2);
  int slow_done = 0, other_done = 0;
  dispatcher.add("get_als_presets", [&](const json&, CommandEnv&) -> CommandResult {
    ++slow_done;
    return CommandReply{};
  });
  dispatcher.add("get_als_file_times", [&](const json&, CommandEnv&) -> CommandResult {
    ++other_done;
    return CommandReply{};
  });
  for (int i = 0; i < 5; ++i) dispatcher.dispatch("get_als_presets", "{}", [](CommandResult) {});
  dispatcher.dispatch("get_als_file_times", "{}", [](CommandResult) {});
  // Two of the five slow ones hold pool threads; the other command still gets one.
  ASSERT_EQ(pool.size(), 3u);
  auto run_next = [&] {
    auto task = std::move(pool.front());
    pool.erase(pool.begin());
    task();
  };
  run_next();
  run_next();
  run_next();
  EXPECT_EQ(other_done, 1);
  while (!pool.empty()) run_next();  // each finished slow task hands its place to the next waiting one
  EXPECT_EQ(slow_done, 5);
}

}  // namespace
}  // namespace tavrin::commands
