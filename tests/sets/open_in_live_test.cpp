/*
 * Checks how a requested set path is validated, made canonical and handed to a launcher, and which
 * outcome or coded error comes back. Most tests call open_set in this process with a FakeLauncher
 * and the files of Project, passing the connection flag and the open set's path as plain
 * arguments; live_open_set, which reads such a path from the connection state, has its own test.
 * The last two tests run the command-line program as a child process in the environment of a
 * StandInDesktop, so that the handler lookup is exercised as well.
 */
#include "sets/open_in_live.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/app_state.hpp"
#include "capture/take_state.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace fs = std::filesystem;
using tavrin::open_in_live::open_set;
using tavrin::open_in_live::OpenOutcome;
using tavrin::test::read_file;
using tavrin::test::run_process;
using tavrin::test::TempDir;
using tavrin::test::write_file;

namespace {

// Records what would have been handed to the desktop instead of starting anything.
struct FakeLauncher {
  std::vector<std::string> calls;
  // Success unless a test assigns an error. It is read when the launcher is called, so it has to
  // be set before open_set runs.
  std::expected<void, std::string> answer = {};
  // The returned function holds a pointer to this object, so the FakeLauncher must outlive it and
  // stay in place.
  tavrin::open_in_live::Launcher get() {
    return [this](const std::string& path) {
      calls.push_back(path);
      return answer;
    };
  }
};

// One folder with two real sets, whose extensions differ in letter case, and decoys that each fail
// a different check.
struct Project {
  TempDir dir;
  Project() {
    write_file(dir / "Song.als", "set");
    write_file(dir / "Upper.ALS", "set");
    write_file(dir / "Song.als.zip", "zip");
    write_file(dir / "Song", "plain");
    write_file(dir / "notes.txt", "text");
    // From here on the names all end in .als and only what lies behind them differs: a folder, a
    // link to a text file and a link to a set.
    fs::create_directories(dir / "x.als");
    fs::create_symlink(dir / "notes.txt", dir / "y.als");
    fs::create_symlink(dir / "Song.als", dir / "z.als");
  }
  // Joins names without looking at the disk, so tests can also ask for files that do not exist,
  // such as Gone.als.
  std::string at(const std::string& name) const { return (dir / name).string(); }
};

}  // namespace

TEST(OpenInLive, ChecksRunInOrderAndLaunchNothingOnFailure) {
  Project project;
  struct Case {
    std::string name;
    std::string expected;  // the whole coded text; "{}" stands for the file's display name
  };
  // Only the last extension counts, so Song.als.zip is refused just like Song, which has none.
  // x.als and y.als pass the name check and fail on what they turn out to be.
  const std::vector<Case> cases = {
      {"   ", "[OPEN_IN_LIVE_PATH] Opening the set in Live: no file path is known for this version"},
      {"Song.als.zip", "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live “Song.als.zip”: only Ableton Live sets (.als) "
                       "can be opened"},
      {"Song", "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live “Song”: only Ableton Live sets (.als) can be opened"},
      {"x.als", "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live “x.als”: that path is a folder, not a set"},
      {"y.als",
       "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live “y.als”: that file links to something that is not a set"},
      {"Gone.als", "[OPEN_IN_LIVE_FIND/NOT_FOUND] Finding the set “Gone.als”: No such file or directory (os error 2)"},
      // A missing file with a wrong extension reports the extension: the checks run in order.
      {"Gone.wav", "[OPEN_IN_LIVE_NOT_A_SET] Opening the set in Live “Gone.wav”: only Ableton Live sets (.als) can be "
                   "opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLauncher launcher;
    // The blank path goes in as it is. Joined to the folder it would become a file name made of
    // spaces and miss the check for an unknown path.
    std::string requested = c.name == "   " ? c.name : project.at(c.name);
    auto outcome = open_set(requested, true, std::nullopt, launcher.get());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.expected);
    EXPECT_TRUE(launcher.calls.empty());
  }
}

TEST(OpenInLive, HandsTheCanonicalPathOver) {
  Project project;
  struct Case {
    std::string requested;
    std::string launched;
  };
  // White space around the path is trimmed, and links and ".." are resolved: z.als is launched as
  // Song.als, and so is x.als/../Song.als.
  const std::vector<Case> cases = {
      {"  " + project.at("Upper.ALS") + "\t", project.at("Upper.ALS")},
      {project.at("z.als"), fs::canonical(project.dir / "Song.als").string()},
      {(project.dir / "x.als" / ".." / "Song.als").string(), fs::canonical(project.dir / "Song.als").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    FakeLauncher launcher;
    auto outcome = open_set(c.requested, false, std::nullopt, launcher.get());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (OpenOutcome{OpenOutcome::Kind::Opened, false, false}));
    ASSERT_EQ(launcher.calls.size(), 1u);
    // The first case expects a plain path under the temporary folder, which may itself be reached
    // through a link, so it is made canonical here. For the others this changes nothing.
    EXPECT_EQ(launcher.calls[0], fs::canonical(c.launched).string());
  }
}

// AlreadyOpen needs both a connection and the same path, with a slash or backslash at its end
// ignored; nothing is launched then. In the other cases the set is launched, and both flags follow
// the connection: replaces_open_set is true even when no open set was reported.
TEST(OpenInLive, DecidesFromTheControlSurfaceLink) {
  Project project;
  const std::string song = project.at("Song.als");
  std::string backslashed = song + "\\";
  struct Case {
    const char* name;
    bool connected;
    std::optional<std::string> open;
    OpenOutcome expected;
    bool launched;
  };
  const std::vector<Case> cases = {
      {"same set, trailing slash", true, song + "/", {OpenOutcome::Kind::AlreadyOpen}, false},
      {"same set, backslash at the end", true, backslashed, {OpenOutcome::Kind::AlreadyOpen}, false},
      {"letter case differs", true, project.at("SONG.als"), {OpenOutcome::Kind::Opened, true, true}, true},
      {"another set open", true, project.at("Upper.ALS"), {OpenOutcome::Kind::Opened, true, true}, true},
      {"connected without an open set", true, std::nullopt, {OpenOutcome::Kind::Opened, true, true}, true},
      {"not connected, stale open set", false, song, {OpenOutcome::Kind::Opened, false, false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLauncher launcher;
    auto outcome = open_set(song, c.connected, c.open, launcher.get());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.expected);
    EXPECT_EQ(launcher.calls.size(), c.launched ? 1u : 0u);
  }
}

TEST(OpenInLive, ReplyJsonAndLogText) {
  OpenOutcome opened{OpenOutcome::Kind::Opened, true, true};
  // Compared as text, so the key order counts too: a plain nlohmann::json object would sort
  // live_running ahead of outcome.
  EXPECT_EQ(tavrin::open_in_live::to_json(opened).dump(),
            R"({"outcome":"opened","live_running":true,"replaces_open_set":true})");
  EXPECT_EQ(tavrin::open_in_live::debug_text(opened), "Opened { live_running: true, replaces_open_set: true }");
  OpenOutcome already{OpenOutcome::Kind::AlreadyOpen};
  EXPECT_EQ(tavrin::open_in_live::to_json(already).dump(), R"({"outcome":"already_open"})");
  EXPECT_EQ(tavrin::open_in_live::debug_text(already), "AlreadyOpen");
}

// The launcher's own text ends up unchanged behind the code and the set's name, and the call
// returns an error instead of an outcome.
TEST(OpenInLive, LauncherFailureIsALaunchError) {
  Project project;
  FakeLauncher launcher;
  launcher.answer = std::unexpected(std::string("No application is registered as handling this file"));
  auto outcome = open_set(project.at("Song.als"), false, std::nullopt, launcher.get());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "[OPEN_IN_LIVE_LAUNCH] Opening the set in Live “Song.als”: No application is registered as handling this "
            "file");
}

TEST(OpenInLive, LiveOpenSetNeedsAConnectionAndANonBlankPath) {
  tavrin::Guarded<tavrin::capture_listener::ConnectionState> connection;
  // Read once, so the heartbeats below are ages relative to this moment. One that is ten seconds
  // old already counts as no connection, although its path is the same as in the first case.
  const uint64_t now = *tavrin::session::system_time_ms();
  struct Case {
    std::optional<uint64_t> heartbeat;
    std::optional<std::string> open;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {now, "  /tmp/fx/Song.als \n", "/tmp/fx/Song.als"},
      {now, "   ", std::nullopt},
      {now, std::nullopt, std::nullopt},
      {now - 10'000, "/tmp/fx/Song.als", std::nullopt},
      {std::nullopt, "/tmp/fx/Song.als", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both fields are assigned on each turn, since the connection object is shared by all cases
    // and would otherwise carry values over.
    connection.value.last_heartbeat_ms = c.heartbeat;
    connection.value.open_als_path = c.open;
    EXPECT_EQ(tavrin::open_in_live::live_open_set(connection), c.expected);
  }
}

// The real launch, through GIO, against a stand-in handler registered in a private XDG tree:
// nothing on this machine but the stand-in can be started.
namespace {

// The lookup runs in steps: the MIME package maps *.als to a private type, mimeapps.list names the
// default entry for that type, and the entry's Exec line starts the recorder script with the
// file's path.
struct StandInDesktop {
  TempDir root;
  // Initialized from root, so it must stay declared after it.
  fs::path record = root / "record.txt";

  explicit StandInDesktop(bool with_handler) {
    fs::create_directories(root / "empty");
    fs::create_directories(root / "home");
    fs::create_directories(root / "data" / "mime" / "packages");
    write_file(root / "data" / "mime" / "packages" / "tavrin-test.xml",
               R"(<?xml version="1.0"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-tavrin-test-set"><glob pattern="*.als"/></mime-type>
</mime-info>
)");
    // Compiles the package file above into the database that type lookups read, so it has to run
    // after that file is written.
    auto built = run_process({"/usr/bin/update-mime-database", (root / "data" / "mime").string()});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    // Without a handler the type is still known, but no application is registered for it; this is
    // the state the launch failure test needs.
    if (!with_handler) return;
    // Written aside and renamed, so the record appears whole.
    write_file(root / "recorder", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part' && mv '" +
                                      record.string() + ".part' '" + record.string() + "'\n");
    // The script needs its execute bit, or the Exec line could not start it.
    fs::permissions(root / "recorder", fs::perms::owner_all);
    write_file(root / "data" / "applications" / "tavrin-stand-in.desktop",
               "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" + (root / "recorder").string() +
                   " %f\nMimeType=application/x-tavrin-test-set;\nNoDisplay=true\n");
    write_file(root / "config" / "mimeapps.list",
               "[Default Applications]\napplication/x-tavrin-test-set=tavrin-stand-in.desktop\n");
  }

  // The system-wide search paths point at an empty folder and the per-user ones into root, which
  // hides the handlers installed on the machine. GIO_USE_VFS=local keeps GIO to its built-in local
  // file access.
  std::vector<std::string> env() const {
    return {"XDG_DATA_HOME=" + (root / "data").string(),   "XDG_DATA_DIRS=" + (root / "empty").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(), "XDG_CONFIG_DIRS=" + (root / "empty").string(),
            "XDG_STATE_HOME=" + (root / "state").string(),   "HOME=" + (root / "home").string(),
            "GIO_USE_VFS=local"};
  }

  // The handler runs detached: wait for its record.
  std::string recorded() const {
    // Existence is enough to wait for, because the script renames the finished record into place.
    EXPECT_TRUE(tavrin::test::eventually("the handler's record", [&] { return fs::exists(record); }));
    return read_file(record);
  }
};

}  // namespace

TEST(OpenInLive, StandInHandlerReceivesTheCanonicalPath) {
  StandInDesktop desktop(true);
  TempDir sets;
  write_file(sets / "real" / "Song.als", "set");
  fs::create_symlink(sets / "real" / "Song.als", sets / "Link.als");
  nlohmann::json args = {{"alsPath", (sets / "Link.als").string()}};
  auto run = run_process({TAVRIN_CLI_PATH, "invoke", "open_set_in_live", args.dump()}, desktop.env());
  // Stops here on failure, since otherwise the wait for the record would run out in vain.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "{\"outcome\":\"opened\",\"live_running\":false,\"replaces_open_set\":false}\n");
  // The script prints one argument per line, so this also shows that the handler got exactly one
  // path: the link's target, not Link.als.
  EXPECT_EQ(desktop.recorded(), fs::canonical(sets / "real" / "Song.als").string() + "\n");
}

// The set exists and has the right extension, so only the launch can fail. The text after the
// prefix is left unchecked.
TEST(OpenInLive, NoHandlerIsALaunchFailure) {
  StandInDesktop desktop(false);
  TempDir sets;
  write_file(sets / "Song.als", "set");
  nlohmann::json args = {{"alsPath", (sets / "Song.als").string()}};
  auto run = run_process({TAVRIN_CLI_PATH, "invoke", "open_set_in_live", args.dump()}, desktop.env());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.starts_with("[OPEN_IN_LIVE_LAUNCH] Opening the set in Live “Song.als”: ")) << run.out;
}
