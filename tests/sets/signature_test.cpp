// "Most Used": which set of each project is read, how failures show, the worker scheduling, the
// cache between calls, and every real set read in place.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "core/processors.hpp"
#include "capture/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "sets/cli_library.hpp"
#include "sets/gzip_fixture.hpp"
#include "sets/project_signature.hpp"
#include "sets/reply_check.hpp"
#include "shell/logging.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// A small set with one MIDI track playing Operator and one audio clip.
const std::string SET_TEXT =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Ableton><LiveSet><Tracks>"
    "<MidiTrack Id=\"1\"><Name><EffectiveName Value=\"Bass\" /></Name><DeviceChain><Devices>"
    "<Operator Id=\"0\"><UserName Value=\"\" /></Operator></Devices></DeviceChain></MidiTrack>"
    "<AudioTrack Id=\"2\"><Name><EffectiveName Value=\"Drums\" /></Name><MainSequencer><Sample><ArrangerAutomation>"
    "<Events><AudioClip Id=\"0\" Time=\"0\"><SampleRef><FileRef><RelativePathType Value=\"3\" />"
    "<RelativePath Value=\"Samples/Kick 01.wav\" /><Path Value=\"/m/Samples/Kick 01.wav\" /></FileRef></SampleRef>"
    "</AudioClip></Events></ArrangerAutomation></Sample></MainSequencer></AudioTrack>"
    "</Tracks></LiveSet></Ableton>";

// Returns void because ASSERT_EQ leaves the function it stands in. A failed call ends only this
// helper, and the test that called it runs on.
void set_mtime(const fs::path& path, int64_t seconds, long nanos = 0) {
  // utimensat takes the access time first and the modification time second; both get the same
  // value here.
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Runs get_signature in this process against the library folder, so the cache lives between calls.
struct InProcess {
  // app and events must stay above dispatcher: members are built in the order they are declared,
  // and the dispatcher is built from both.
  AppState app;
  struct NoEvents : commands::EventSink {
    void emit(std::string_view, std::string) override {}
  } events;
  // The second argument runs each task at once, on the thread that hands it over.
  commands::Dispatcher dispatcher{{app, events}, [](std::function<void()> task) { task(); }};

  // Opens the library before the commands are registered. A failed open is recorded with its
  // reason but does not stop the constructor.
  explicit InProcess(const fs::path& app_data) {
    auto opened = open_library(app, app_data);
    EXPECT_TRUE(opened) << opened.error();
    commands::register_all_commands(dispatcher);
  }
  // Sends the command with empty arguments, then waits on the future until the reply callback has
  // run, on whichever thread that is. The callback refers to the local promise, so the wait also
  // keeps the promise alive for it. A failed command is recorded and gives a null JSON value,
  // whose size is 0, so a caller that asserts the row count stops there.
  nlohmann::ordered_json get_signature() {
    std::promise<commands::CommandResult> reply;
    EXPECT_TRUE(dispatcher.dispatch("get_signature", "{}", [&](commands::CommandResult r) { reply.set_value(std::move(r)); }));
    auto result = reply.get_future().get();
    if (!result) ADD_FAILURE() << result.error().message;
    return result ? nlohmann::ordered_json::parse(result->body) : nlohmann::ordered_json();
  }
};

// Captures what the core's logger writes while it lives.
struct LogCapture {
  // Holds the latest 1000 lines and drops older ones. The _mt sink has its own lock, so several
  // threads may log into it at once.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
  // spdlog does not lock the sink list itself, so a capture has to start and end while no other
  // thread is logging.
  LogCapture() { shell::logger()->sinks().push_back(sink); }
  ~LogCapture() {
    auto& sinks = shell::logger()->sinks();
    // Shared pointers compare by address, so only this capture's sink is removed. Left in place,
    // it would be kept alive by the logger and go on collecting.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
  // Lines come oldest first and carry the formatter's prefix, such as time and level, so tests
  // search within a line instead of comparing all of it.
  std::vector<std::string> lines() { return sink->last_formatted(); }
};

TEST(SignatureWorkers, AtMostFourAndTwoWhenTheCountIsUnknown) {
  // An unknown count and a count of 0 both give 2 workers. Known counts pass through up to the
  // limit: 3 stays 3, and 64 becomes 4.
  const std::pair<std::optional<size_t>, size_t> cases[] = {
      {std::nullopt, 2}, {0, 2}, {1, 1}, {3, 3}, {4, 4}, {64, 4}};
  for (const auto& [processors, workers] : cases) EXPECT_EQ(signature::worker_count(processors), workers);
  auto available = available_processors();
  ASSERT_TRUE(available);
  EXPECT_GE(*available, 1u);
}

// Mixes three kinds of row and reads them with one, four and zero workers. Of the 23 rows, 7 have
// no set, 3 hold junk (4, 9 and 19) and 13 are good. Each result must sit at the index of its
// plan, whichever worker finished first, and a count of zero must still give every row.
TEST(SignatureWorkers, EveryRowIsReadOnceAndRowsKeepTheirOrder) {
  test::TempDir dir;
  std::vector<signature::PlannedRow> rows;
  for (int i = 0; i < 23; ++i) {
    signature::PlannedRow planned;
    planned.row.project_id = "p" + std::to_string(i);
    if (i % 3 != 2) {  // every third project has no set
      const fs::path set = dir / ("s" + std::to_string(i) + ".als");
      if (i % 5 == 4)
        test::write_file(set, "junk");
      else
        test::write_gzip(set, SET_TEXT);
      auto stamp = signature::set_stamp(set.string());
      planned.row.als_path = set.string();
      planned.row.modified_ms = stamp->modified_ms;
      // The plan says "read" for junk files too. read_rows has to turn that into "unreadable" once
      // the file fails to inflate or parse.
      planned.row.status = signature::STATUS_READ;
      planned.size = stamp->size;
    }
    rows.push_back(std::move(planned));
  }
  // One row and four workers: the idle workers find nothing and stop.
  for (size_t workers : {size_t(1), size_t(4), size_t(0)}) {
    auto one = signature::read_rows({rows[0]}, workers);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].sound);
    auto all = signature::read_rows(rows, workers);
    ASSERT_EQ(all.size(), rows.size());
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].project_id, "p" + std::to_string(i));
      // The missing case is tested first because row 14 meets both conditions: 14 % 3 is 2 and 14
      // % 5 is 4, but no file was written for it.
      const char* expected = i % 3 == 2 ? "missing" : i % 5 == 4 ? "unreadable" : "read";
      EXPECT_EQ(all[i].status, expected) << i;
      EXPECT_EQ(bool(all[i].sound), all[i].status == "read") << i;
    }
  }
}

struct SignatureLibrary : ::testing::Test {
  test::CliLibrary lib;
  test::TempDir music;

  // Text that starts with an XML declaration is compressed into a proper set; other text is
  // written as it is, which is how a damaged set is made. The path returned is the one to hand to
  // add_take.
  fs::path write_set(const std::string& relative, int64_t mtime, const std::string& text = SET_TEXT, long nanos = 0) {
    const fs::path path = music / relative;
    fs::create_directories(path.parent_path());
    if (text.starts_with("<?xml"))
      test::write_gzip(path, text);
    else
      test::write_file(path, text);
    // Comes after the write, since writing the file moves its modification time to now.
    set_mtime(path, mtime, nanos);
    return path;
  }
  // Finds a row by project id, so checks do not depend on row order. With no match it records a
  // failure and returns null; looking up a key in that null gives null again, so later comparisons
  // fail instead of throwing.
  nlohmann::ordered_json row_of(const nlohmann::ordered_json& rows, const std::string& id) {
    for (const auto& row : rows)
      if (row["project_id"] == id) return row;
    ADD_FAILURE() << "no row for " << id;
    return nlohmann::ordered_json();
  }
};

TEST_F(SignatureLibrary, TheNewestExistingSetOfEachProjectIsRead) {
  // Equal times: the later path in byte order wins ("B" over "A"; lower case sorts after upper).
  const std::string tie = lib.create_project("Tie");
  const fs::path a = write_set("Tie/A.als", 1'700'000'000);
  const fs::path b = write_set("Tie/B.als", 1'700'000'000);
  // A is added last and three times, so neither recency nor frequency of takes can explain B
  // winning. Four takes over two paths must give a version_count of 2.
  for (const fs::path& p : {a, b, a, a}) lib.add_take(tie, p.string());

  const std::string cases = lib.create_project("Cases");
  // "Z" is byte 0x5A and "a" is 0x61, so a.als is the later path. An order that ignored case would
  // choose Z.als instead.
  const fs::path upper = write_set("Cases/Z.als", 1'700'000'000);
  const fs::path lower = write_set("Cases/a.als", 1'700'000'000);
  lib.add_take(cases, upper.string());
  lib.add_take(cases, lower.string());

  // The newest set was deleted: the older one is read, and the deleted path still counts.
  const std::string deleted = lib.create_project("Deleted");
  const fs::path old_set = write_set("Deleted/Old.als", 1'600'000'000);
  const fs::path gone = write_set("Deleted/New.als", 1'700'000'000);
  lib.add_take(deleted, old_set.string());
  lib.add_take(deleted, gone.string());
  fs::remove(gone);

  // A corrupt newest set: "unreadable", its path and time kept, the older set untried.
  const std::string corrupt = lib.create_project("Corrupt");
  const fs::path fine = write_set("Corrupt/Old.als", 1'600'000'000);
  // The nanoseconds show that time is cut to whole milliseconds, not rounded: 123'999'999 ns must
  // come out as 123 ms, giving 1'700'000'000'123.
  const fs::path broken = write_set("Corrupt/New.als", 1'700'000'000, "not a set", 123'999'999);
  lib.add_take(corrupt, fine.string());
  lib.add_take(corrupt, broken.string());

  const std::string empty = lib.create_project("Empty");
  const std::string nowhere = lib.create_project("Nowhere");
  // This folder is never created. The take still counts as one version, while the project above,
  // without takes, counts zero.
  lib.add_take(nowhere, (music / "Nowhere" / "Lost.als").string());

  const std::string archived = lib.create_project("Archived");
  lib.add_take(archived, write_set("Archived/Song.als", 1'650'000'000).string());
  EXPECT_EQ(lib.ok("archive_project", {{"projectId", archived}}), nullptr);

  auto rows = lib.ok("get_signature");
  ASSERT_TRUE(rows.is_array());
  // One row per project, in the library's project order.
  auto projects = lib.ok("list_projects", {{"includeArchived", true}});
  ASSERT_EQ(rows.size(), projects.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["project_id"], projects[i]["id"]);
  std::vector<std::string> keys;
  // ordered_json keeps keys as they stood in the reply, so this comparison fixes their order as
  // well as their names.
  for (const auto& item : rows[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "project_name", "archived", "als_path", "modified_ms",
                                            "version_count", "status", "sound"}));

  auto t = row_of(rows, tie);
  EXPECT_EQ(t["project_name"], "Tie");
  EXPECT_EQ(t["als_path"], b.string());
  EXPECT_EQ(t["status"], "read");
  EXPECT_EQ(t["version_count"], 2);
  EXPECT_EQ(t["modified_ms"], 1'700'000'000'000ull);
  EXPECT_EQ(t["archived"], false);
  ASSERT_TRUE(t["sound"].is_object());
  EXPECT_EQ(t["sound"]["tracks"][0]["devices"][0]["name"], "Operator");
  EXPECT_EQ(t["sound"]["samples"][0]["name"], "Kick 01");
  EXPECT_EQ(test::sound_reply_problem(t["sound"]), std::nullopt);

  EXPECT_EQ(row_of(rows, cases)["als_path"], lower.string());

  auto d = row_of(rows, deleted);
  EXPECT_EQ(d["als_path"], old_set.string());
  EXPECT_EQ(d["status"], "read");
  EXPECT_EQ(d["version_count"], 2);

  auto c = row_of(rows, corrupt);
  EXPECT_EQ(c["als_path"], broken.string());
  EXPECT_EQ(c["modified_ms"], 1'700'000'000'123ull);
  EXPECT_EQ(c["status"], "unreadable");
  EXPECT_EQ(c["sound"], nullptr);

  for (const auto& [id, count] : {std::pair{empty, 0}, std::pair{nowhere, 1}}) {
    auto m = row_of(rows, id);
    EXPECT_EQ(m["status"], "missing");
    EXPECT_EQ(m["version_count"], count);
    EXPECT_EQ(m["als_path"], nullptr);
    EXPECT_EQ(m["modified_ms"], nullptr);
    EXPECT_EQ(m["sound"], nullptr);
  }
  auto arch = row_of(rows, archived);
  EXPECT_EQ(arch["archived"], true);
  EXPECT_EQ(arch["status"], "read");
}

// Three calls on one InProcess, so they share a cache. Between them set B changes first in bytes
// only and then in size as well, with its modification time put back each time. That leaves size
// as the one thing that tells the third call the file is different.
TEST_F(SignatureLibrary, ASecondCallTakesUnchangedSetsFromTheCache) {
  const std::string id = lib.create_project("Tie");
  const fs::path a = write_set("Tie/A.als", 1'700'000'000);
  const fs::path b = write_set("Tie/B.als", 1'700'000'000);
  lib.add_take(id, a.string());
  lib.add_take(id, b.string());

  InProcess core(lib.app_data());
  auto first = core.get_signature();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["als_path"], b.string());
  EXPECT_EQ(first[0]["status"], "read");

  // Same size and time, other bytes: a read would fail, so "read" proves the cache answered.
  const auto size = fs::file_size(b);
  test::write_file(b, std::string(size, 'x'));
  set_mtime(b, 1'700'000'000);
  auto second = core.get_signature();
  // Compares the complete reply, so the cached row must match the fresh one in every field, sound
  // included.
  EXPECT_EQ(second, first);

  // Another size is another set: read again, and this one is damaged.
  test::write_file(b, std::string(size + 1, 'x'));
  set_mtime(b, 1'700'000'000);
  // Starts only now, so the single line expected below belongs to the third call.
  LogCapture log;
  auto third = core.get_signature();
  EXPECT_EQ(third[0]["status"], "unreadable");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("signature: cannot read " + b.string() + ": "), std::string::npos) << lines[0];
}

// Every real set, read in place: "read" rows whose sound the screen accepts, "unreadable" rows
// with their reason in the log, and never a failed command.
TEST_F(SignatureLibrary, EveryRealSetGivesARowNeverAFailure) {
  SKIP_WITHOUT_REAL_TESTDATA();
  std::vector<std::string> sets;
  for (const auto& entry : fs::recursive_directory_iterator(tavrin::test::real_testdata()))
    if (entry.is_regular_file() && entry.path().extension() == ".als") sets.push_back(entry.path().string());
  // Directory iteration has no fixed order; sorting ties each project number to the same file on
  // each run over the same data.
  std::sort(sets.begin(), sets.end());
  // Keeps the test from passing on an empty or nearly empty data folder.
  ASSERT_GE(sets.size(), 20u);

  // The library file is made by the command line; the projects go straight into it.
  const std::string first = lib.create_project("first");
  lib.add_take(first, (music / "never-there.als").string());
  std::map<std::string, std::string> set_of_project;
  {
    // The inner block closes the statement and the database handle before add_take uses the
    // library again.
    auto db = lib.db();
    auto insert = db.prepare("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?3)");
    ASSERT_TRUE(insert) << insert.error();
    for (size_t i = 0; i < sets.size(); ++i) {
      const std::string id = "project-real-" + std::to_string(i);
      // SQLite refuses new bindings on a statement that has run until it is reset. On the first
      // pass the reset does nothing.
      insert->reset();
      insert->bind(1, id).bind(2, fs::path(sets[i]).filename().string()).bind(3, int64_t(i + 1));
      ASSERT_TRUE(insert->run());
      set_of_project[id] = sets[i];
    }
  }
  for (const auto& [id, set] : set_of_project) lib.add_take(id, set);

  // The same library is read through the command line and then in process. The extra row is the
  // project whose only set never existed.
  auto via_cli = lib.ok("get_signature");
  ASSERT_EQ(via_cli.size(), sets.size() + 1);

  LogCapture log;
  InProcess core(lib.app_data());
  auto rows = core.get_signature();
  ASSERT_EQ(rows.size(), sets.size() + 1);
  const auto lines = log.lines();
  std::set<std::string> statuses;
  for (const auto& row : rows) {
    const std::string status = row["status"];
    statuses.insert(status);
    if (row["project_id"] == first) {
      EXPECT_EQ(status, "missing");
      EXPECT_EQ(row["version_count"], 1);
      // Must skip the lines below: a missing row has a null als_path, and converting null to
      // std::string throws.
      continue;
    }
    const std::string path = row["als_path"];
    EXPECT_EQ(path, set_of_project[row["project_id"]]);
    if (status == "read") {
      EXPECT_EQ(test::sound_reply_problem(row["sound"]), std::nullopt) << path;
      continue;
    }
    ASSERT_EQ(status, "unreadable") << path;
    // One log line must hold both the message start and this path followed by a colon, so a reason
    // logged for another set does not count.
    bool logged = false;
    for (const auto& line : lines)
      logged = logged || (line.find("signature: cannot ") != std::string::npos && line.find(path + ": ") != std::string::npos);
    EXPECT_TRUE(logged) << "no reason logged for " << path;
  }
  // All three outcomes must occur, so a reader that rejected or accepted every file would fail
  // here.
  EXPECT_EQ(statuses, (std::set<std::string>{"read", "unreadable", "missing"}));
  // The plain-XML, empty and junk files are the unreadable ones.
  for (const char* name : {"levivoelz__ableton-test/test.als", "offlinemark__dawtool/tests/als/empty.als",
                           "offlinemark__dawtool/tests/als/junk.als", "infi-nl__example-ableton-live-project/Project.als",
                           "alex7kom__ableton-live-template/Project.als"}) {
    const std::string path = (tavrin::test::real_testdata() / name).string();
    for (const auto& row : rows) {
      if (row["als_path"] == path) {
        EXPECT_EQ(row["status"], "unreadable") << name;
      }
    }
  }
}

}  // namespace
}  // namespace tavrin
