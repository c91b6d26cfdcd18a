/*
 * Checks the command layer from table to reply: the names and modes in the command table, how a
 * request reaches its handler, and how bad arguments, oversized arguments and thrown exceptions
 * come back as error replies. Handlers are registered on a dispatcher whose runner is a lambda
 * that stores tasks in a vector instead of starting threads. A test therefore decides when a task
 * runs and can look at the state before and after. Immediate commands need no such step, while
 * task commands answer once their stored task has been called.
 */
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

// GoogleTest builds a fresh fixture for each test, so handlers added in one test are unknown in
// the next.
struct DispatcherTest : ::testing::Test {
  AppState app;
  NullEvents events;
  std::vector<std::function<void()>> queued;
  // The runner captures this and writes to queued, which is declared earlier and so exists before
  // the dispatcher and outlives it.
  Dispatcher dispatcher{{app, events}, [this](std::function<void()> task) { queued.push_back(std::move(task)); }};

  // Sends one command and waits for its answer by draining the queue on the calling thread. An
  // empty result means the dispatcher did not take the name. The reply callback refers to a local,
  // so the tasks must run before the return. Use it for one command at a time: a task that queued
  // another would grow the vector this loop is walking.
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
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows up.
    EXPECT_TRUE(seen.insert(spec.name).second) << spec.name;
    EXPECT_GE(spec.name.size(), 10u) << spec.name;
    EXPECT_LE(spec.name.size(), 31u) << spec.name;
    for (char c : spec.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << spec.name;
  }
  EXPECT_EQ(find_command("export_capture_bundle")->mode, Mode::Task);
  EXPECT_EQ(find_command("set_keep_in_tray")->mode, Mode::Immediate);
  // Lookup is case-sensitive: the capital S alone makes the name unknown.
  EXPECT_FALSE(find_command("Set_keep_in_tray"));
}

TEST_F(DispatcherTest, UnknownOrUnregisteredNamesAreNotHandled) {
  EXPECT_FALSE(call("nope", "{}"));
  EXPECT_FALSE(call("get_keep_in_tray", "{}"));  // in the table, not registered here
  EXPECT_EQ(not_found_text("nope"), "Command nope not found");
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyAndCommand) {
  int calls = 0;
  // Title is checked before body, so the first bad key decides the message, and calls grows only
  // when both were read.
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
  // A null does not count as a string for a required key. Only the start of the message is
  // compared, which leaves the wording after the colon open.
  auto wrong = call("send_desktop_notification", R"({"title":null,"body":"b"})");
  EXPECT_TRUE(wrong->error().message.starts_with("invalid args `title` for command `send_desktop_notification`: "));
  EXPECT_EQ(calls, 0);
  // The reply body is JSON text, so the joined string comes back with its quotation marks.
  EXPECT_EQ(call("send_desktop_notification", R"({"title":"a","body":"b"})")->value().body, "\"ab\"");
}

// A path argument the system could not open as given is refused with the key named: one byte
// short of PATH_MAX passes, PATH_MAX is refused, and so is a NUL, which would cut the path short.
TEST_F(DispatcherTest, PathArgumentsFitTheSystemAndHoldNoNul) {
  std::vector<std::string> seen;
  dispatcher.add("import_shared_release", [&](const json& a, CommandEnv&) -> CommandResult {
    auto path = path_arg(a, "import_shared_release", "zipPath");
    if (!path) return std::unexpected(path.error());
    seen.push_back(*path);
    return ok_null();
  });
  // One slash plus MAX_PATH_BYTES - 2 letters is 4095 bytes, the longest path accepted; one more
  // letter reaches 4096.
  const std::string longest = "/" + std::string(MAX_PATH_BYTES - 2, 'a');
  const std::string prefix = "invalid args `zipPath` for command `import_shared_release`: ";
  struct Case {
    std::string label;
    json path;
    std::string refusal;  // empty: reaches the command
  };
  // The NUL case passes its length, 15, because a string built from the bare literal would end at
  // the NUL: 10 bytes before it, the NUL itself and 4 after.
  const std::vector<Case> cases = {
      {"4,095 bytes", longest, ""},
      {"4,096 bytes", longest + "a", prefix + "the path is 4096 bytes long, longer than the system allows (4095 bytes)"},
      {"a NUL inside", std::string("/tmp/b.zip\0.txt", 15), prefix + "the path holds a NUL character, which no file name can hold"},
      {"not text", 7, prefix + "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The handler is registered once and appends on every call, so paths from the previous case
    // must go first.
    seen.clear();
    auto reply = call("import_shared_release", json{{"zipPath", c.path}}.dump());
    if (c.refusal.empty()) {
      ASSERT_TRUE(reply->has_value());
      EXPECT_EQ(seen, std::vector<std::string>{c.path.get<std::string>()});
    } else {
      EXPECT_EQ(reply->error().message, c.refusal);
      EXPECT_TRUE(seen.empty());
    }
  }
}

// A command that takes only a path and small values refuses longer argument text before parsing it:
// a 60 MB "path" is not copied and parsed over and over before the command could refuse it.
TEST_F(DispatcherTest, ArgumentsPastACommandsBoundAreRefusedUnread) {
  int calls = 0;
  dispatcher.add("import_shared_release", [&](const json&, CommandEnv&) -> CommandResult {
    ++calls;
    return ok_null();
  });
  dispatcher.add("write_text_file", [&](const json&, CommandEnv&) -> CommandResult {
    ++calls;
    return ok_null();
  });
  ASSERT_EQ(find_command("import_shared_release")->max_args_bytes, PATH_ARGS_BYTES);
  // Pads with spaces before the closing brace, so the text stays valid JSON of exactly the asked
  // size. The bare object is 14 bytes, so 65536 takes 65522 spaces. A size below 14 would wrap
  // around in the unsigned subtraction.
  auto padded = [](std::size_t size) {
    std::string text = "{\"zipPath\":\"\"}";
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
  };
  EXPECT_TRUE(call("import_shared_release", padded(PATH_ARGS_BYTES))->has_value());
  EXPECT_EQ(calls, 1);
  // The bound is inclusive: 65536 bytes passed above, and one more is refused without the handler
  // running.
  EXPECT_EQ(call("import_shared_release", padded(PATH_ARGS_BYTES + 1))->error().message,
            "invalid args for command `import_shared_release`: 65537 bytes of arguments, more than the 65536 bytes "
            "it takes");
  EXPECT_EQ(calls, 1);
  // A command that carries a document has no such bound.
  EXPECT_TRUE(call("write_text_file", padded(PATH_ARGS_BYTES + 1))->has_value());
  EXPECT_EQ(calls, 2);
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromTheRunnerAndExceptionsBecomeFailures) {
  dispatcher.add("get_signature", [](const json&, CommandEnv&) -> CommandResult { throw std::runtime_error("boom"); });
  std::optional<CommandResult> reply;
  // Dispatches directly instead of through call(), which would drain the queue and hide the moment
  // when no reply exists yet.
  ASSERT_TRUE(dispatcher.dispatch("get_signature", "{}", [&](CommandResult r) { reply = std::move(r); }));
  EXPECT_FALSE(reply);  // not yet: queued on the pool
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  EXPECT_EQ(reply->error().message, "boom");
}

TEST_F(DispatcherTest, OptionalArgumentsTreatNullAsNone) {
  json args = json::parse(R"({"projectId":null})");
  auto id = optional_arg<std::string>(args, "refresh_project_folder_metadata", "projectId");
  // Two layers: the outer result says whether the argument was acceptable, the inner optional
  // whether a value was given. Null passes the first and leaves the second empty, while the number
  // 3 below fails the first.
  ASSERT_TRUE(id);
  EXPECT_FALSE(*id);
  auto bad = optional_arg<std::string>(json::parse(R"({"projectId":3})"), "c", "projectId");
  EXPECT_FALSE(bad);
}


TEST(DispatcherLanes, OneCommandTakesAtMostItsShareOfThePool) {
  AppState app;
  NullEvents events;
  std::vector<std::function<void()>> pool;  // tasks handed to the pool and not yet run
  // The last argument, 2, is the number of pool places one command may hold at once.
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
  // The task is moved out and erased before it runs, because running it can push a waiting task
  // into the same vector.
  auto run_next = [&] {
    auto task = std::move(pool.front());
    pool.erase(pool.begin());
    task();
  };
  // The pool starts as slow, slow, other, and later pushes land behind these, so the third run is
  // the other command even though slow ones still wait.
  run_next();
  run_next();
  run_next();
  EXPECT_EQ(other_done, 1);
  while (!pool.empty()) run_next();  // each finished slow task hands its place to the next waiting one
  EXPECT_EQ(slow_done, 5);
}

}  // namespace
}  // namespace tavrin::commands
