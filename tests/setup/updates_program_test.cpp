// The whole update through the test program in an installed copy, door 2 and the fake feed.
#include <httplib.h>

#include <gtest/gtest.h>

#include "setup/updater_fixture.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Only the file name is kept, so the installed copy, the packaged program and the one read through
// current/ all go by the same name.
const std::string PROGRAM = fs::path(TAVRIN_TESTHOOKS_PATH).filename().string();

// Lays out a real installed copy and runs its program as a separate process, so these tests see
// only its output line, its HTTP replies and what is left on disk.
class UpdatesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path version = root / "1.1.1";
    fs::create_directories(version);
    fs::copy_file(TAVRIN_TESTHOOKS_PATH, version / PROGRAM);
    fs::copy(fs::path(TAVRIN_TESTHOOKS_PATH).parent_path() / "resources", version / "resources", fs::copy_options::recursive);
    // The link's target is the bare folder name, relative to root. The tests compare read_symlink
    // with "1.1.1" or "9.9.9", so an absolute target would not match.
    fs::create_directory_symlink("1.1.1", root / "current");
  }

  // Starts the installed copy serving door 2; returns a client for its commands.
  std::unique_ptr<RunningProgram> start(std::string& token, int& port) {
    // The argument list starts with the program's own path, as argv does, and "--serve" is the one
    // real argument. That is what a restart has to hand on.
    auto program = std::make_unique<RunningProgram>(
        (root / "1.1.1" / PROGRAM).string(), std::vector<std::string>{(root / "1.1.1" / PROGRAM).string(), "--serve"},
        home.path(),
        std::vector<std::string>{"TAVRIN_TEST_SECOND_INSTANCE=open", "TAVRIN_TEST_CAPTURE_PORT=0",
                                 "TAVRIN_TEST_UPDATE_FEED=" + feed.url() + "/latest.json",
                                 "TAVRIN_TEST_UPDATE_PUBKEY=" + key.pubkey(), "TAVRIN_TEST_UPDATE_CA=" + feed.ca_file(),
                                 "TAVRIN_TEST_ARGS_FILE=" + (home / "arguments").string()});
    auto line = program->wait_for([](const std::string& l) { return l.find("serving at http://127.0.0.1:") != std::string::npos; });
    port = std::stoi(line.substr(line.find("127.0.0.1:") + 10));
    token = line.substr(line.find("#token=") + 7);
    return program;
  }
  static httplib::Result post(int port, const std::string& token, const std::string& command, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    // An install is answered only after the download and the checks, so a reply may take up to 60
    // seconds.
    client.set_read_timeout(60, 0);
    return client.Post(("/ipc/" + command).c_str(), {{"X-Tavrin-Token", token}}, body, "application/json");
  }

  // Members are built in the order of declaration: dir has to stand before root, which is made
  // from it.
  TempDir dir, home;
  fs::path root = dir / "tavrin-studio";
  FakeUpdateFeed feed;
  SigningKey key;
};

TEST_F(UpdatesProgram, InstallsTheSignedVersionAndStartsItWithTheSameArguments) {
  std::string package = version_package(PROGRAM);
  feed.publish("9.9.9", package, base64(key.sign(package)), json::object(),
               {{"notes", "New takes view."}, {"pub_date", "2025-03-01T09:30:00Z"}});
  std::string token;
  int port = 0;
  auto program = start(token, port);
  auto checked = post(port, token, "check_for_app_update", R"({"manual":true})");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->body, R"({"current_version":"1.1.1","available":true,"version":"9.9.9","notes":"New takes view.",)"
                           R"("published_at":"2025-03-01 9:30:00.0 +00:00:00","checked":true,"updates_itself":true})");

  post(port, token, "install_app_update", "{}");  // answered by the restart, not by a reply
  // The new version runs in another process after the restart, so the test polls for the file it
  // writes instead of looking once.
  ASSERT_TRUE(test::eventually("the restarted program's arguments", [&] { return fs::exists(home / "arguments"); }));
  EXPECT_EQ(read_file(home / "arguments"), "--serve\n");
  // Switching versions moves the link only; 1.1.1 keeps its folder and its program, as the last
  // check shows.
  EXPECT_EQ(fs::read_symlink(root / "current"), "9.9.9");
  EXPECT_EQ(read_file(root / "current" / PROGRAM), ARGS_WRITER);
  EXPECT_TRUE(fs::exists(root / "9.9.9/resources/remote-script/Tavrin/__init__.py"));
  EXPECT_TRUE(fs::exists(root / "1.1.1" / PROGRAM));
}

TEST_F(UpdatesProgram, APackageSignedByAnotherKeyChangesNothing) {
  SigningKey stranger;
  std::string package = version_package(PROGRAM);
  // The package itself is the same as in the test above; just the signature comes from a key the
  // program was not given.
  feed.publish("9.9.9", package, base64(stranger.sign(package)));
  std::string before = read_file(root / "1.1.1" / PROGRAM);
  std::string token;
  int port = 0;
  auto program = start(token, port);
  // No check goes before this install, so the install has to ask the feed itself.
  auto installed = post(port, token, "install_app_update", "{}");
  ASSERT_TRUE(installed);
  EXPECT_NE(installed->status, 200);
  EXPECT_TRUE(installed->body.starts_with("Could not install the update: ")) << installed->body;
  EXPECT_NE(installed->body.find("signature"), std::string::npos) << installed->body;
  EXPECT_EQ(fs::read_symlink(root / "current"), "1.1.1");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole program files.
  EXPECT_TRUE(read_file(root / "1.1.1" / PROGRAM) == before);
  // The refusal comes before a folder for the new version is left behind.
  EXPECT_FALSE(fs::exists(root / "9.9.9"));
}

}  // namespace
}  // namespace tavrin::test
