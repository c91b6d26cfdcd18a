/*
 * Runs update checks and installs in-process against a fake feed and an installed copy in a
 * temporary folder. A test publishes a signed package, calls the check or the install on one
 * shared updater state, then looks at the returned value, the recorded progress events, the
 * requests the feed saw and where the current link points. The state carries over between calls:
 * it remembers that a check has run and which update was found, so the order of calls within a
 * test is part of what is tested. The restart is replaced by a recorder, so no other program is
 * started.
 */
#include "setup/updates.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "setup/updater_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::updates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The updater state of an installed copy in a temporary folder, talking to a fake feed.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    executable = test::make_installed_copy(root.path(), "tavrin-studio");
    state.config = updater::UpdaterConfig{.endpoint = feed.url() + "/latest.json",
                                          .pubkey = key.pubkey(),
                                          .current_version = "1.1.1",
                                          .executable = executable,
                                          .ca_file = feed.ca_file()};
    state.restart = [this](const fs::path& program) {
      restarted_with = program;
      return std::string("test: not restarted");
    };
  }
  // Signs with the key the state expects, so the package passes unless a test signs it otherwise.
  // package_route changes how the package is served (status, chunks, stalls), and extra adds
  // fields to the manifest. The bytes stay in package for comparing sizes.
  void publish(const std::string& version, json package_route = json::object(), json extra = json::object()) {
    package = test::version_package("tavrin-studio");
    feed.publish(version, package, test::base64(key.sign(package)), package_route, extra);
  }
  // Events are stored as JSON text, so the tests compare exactly what a listener would be sent.
  std::expected<bool, std::string> install() {
    return install_app_update(state, [this](const UpdateProgress& progress) { events.push_back(to_json(progress)); });
  }
  int manifest_requests() {
    int count = 0;
    // Adds 1 for each request for the manifest and 0 for others, so package downloads don't
    // disturb the count.
    for (const auto& request : feed.requests()) count += request["path"] == "/latest.json";
    return count;
  }
  // Reads the link's own target, such as "1.1.1", without following it.
  std::string current() { return fs::read_symlink(root.path() / "current").string(); }

  test::FakeUpdateFeed feed;
  test::SigningKey key;
  test::TempDir root;
  fs::path executable;
  UpdaterState state;
  std::string package;
  std::vector<std::string> events;
  // Stays empty until an install gets as far as the restart.
  std::optional<fs::path> restarted_with;
};

TEST_F(Updates, ManualCheckReportsTheOfferInTheReplysOwnShape) {
  publish("9.9.9", {}, {{"notes", "Faster saves."}, {"pub_date", "2025-03-01T09:30:00Z"}});
  auto status = check_for_app_update(state, true);
  ASSERT_TRUE(status) << status.error();
  // The date is rewritten on the way: 2025-03-01T09:30:00Z comes out as "2025-03-01 9:30:00.0
  // +00:00:00", with no leading zero on the hour.
  EXPECT_EQ(to_json(*status),
            R"({"current_version":"1.1.1","available":true,"version":"9.9.9","notes":"Faster saves.",)"
            R"("published_at":"2025-03-01 9:30:00.0 +00:00:00","checked":true,"updates_itself":true})");
  // An equal version and a lower one both count as no offer. The reply then keeps its keys with
  // null values, and checked stays true because the feed was asked.
  for (const char* older : {"1.1.1", "1.0.9"}) {
    publish(older);
    auto none = check_for_app_update(state, true);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(to_json(*none),
              R"({"current_version":"1.1.1","available":false,"version":null,"notes":null,"published_at":null,"checked":true,)"
              R"("updates_itself":true})");
  }
  auto request = feed.requests().front();
  EXPECT_EQ(request["user_agent"], "tavrin-updater/1.1.1");
}

TEST_F(Updates, OnlyTheFirstCheckOfARunIsAutomatic) {
  publish("9.9.9");
  EXPECT_TRUE(check_for_app_update(state, false)->checked);
  EXPECT_FALSE(check_for_app_update(state, false)->checked);  // a second automatic check is skipped
  // One request after two checks: the skipped one is told apart by checked being false and never
  // reaches the feed.
  EXPECT_EQ(manifest_requests(), 1);
  EXPECT_TRUE(check_for_app_update(state, true)->checked);    // manual always asks
  EXPECT_FALSE(check_for_app_update(state, false)->checked);
  EXPECT_EQ(manifest_requests(), 2);

  // A second state starts over although the first has used up its automatic check, so the memory
  // belongs to the state and not to the process.
  UpdaterState fresh;
  fresh.config = state.config;
  EXPECT_TRUE(check_for_app_update(fresh, true)->checked);
  EXPECT_FALSE(check_for_app_update(fresh, false)->checked);  // after a manual one too
}

TEST_F(Updates, AFailedFirstAutomaticCheckStillCounts) {
  // Replaces the feed's routes, so the manifest itself answers with an error.
  feed.set_routes({{"/latest.json", {{"status", 500}, {"body", "down"}}}});
  auto failed = check_for_app_update(state, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not check for updates: the update feed answered with status: 500 Internal Server Error");
  // The second check succeeds with checked false instead of repeating the error: the automatic
  // attempt is used up when it is made, not when it works.
  auto skipped = check_for_app_update(state, false);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->checked);
}

TEST_F(Updates, WhileSomeoneHoldsTheLockChecksSkipAndInstallsRefuse) {
  publish("9.9.9");
  // Setting the flag by hand plays another operation in progress. A check, even a manual one, then
  // returns a plain "not checked" answer, while an install returns an error; neither sends a
  // request.
  state.held = true;
  auto status = check_for_app_update(state, true);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->available);
  EXPECT_FALSE(status->checked);
  EXPECT_EQ(install().error(), "Tavrin is already installing an update.");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(manifest_requests(), 0);
}

TEST_F(Updates, FindingNothingClearsTheStoredUpdate) {
  publish("9.9.9");
  ASSERT_TRUE(check_for_app_update(state, true)->available);
  // The feed now offers just the running version, so this check has to drop the 9.9.9 found above.
  // If the record stayed, the install below would still put 9.9.9 in place.
  publish("1.1.1");
  ASSERT_FALSE(check_for_app_update(state, true)->available);
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();
  // Nothing to install is a success holding false, not an error, and no progress event is sent.
  EXPECT_FALSE(*installed);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(current(), "1.1.1");
}

TEST_F(Updates, InstallStreamsProgressThenRestartsTheNewVersion) {
  struct Case {
    bool announced;
  };
  for (Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.announced ? "with Content-Length" : "without Content-Length");
    // The first pass leaves current at 9.9.9, so the installed copy is built anew for the second.
    fs::remove_all(root.path());
    executable = test::make_installed_copy(root.path(), "tavrin-studio");
    events.clear();
    // Small chunks with pauses make the download arrive in several pieces, so there is progress to
    // report between the first and the last event.
    publish("9.9.9", {{"chunk", 100}, {"pause_ms", 5}, {"length", c.announced}});
    ASSERT_TRUE(check_for_app_update(state, true)->available);
    auto installed = install();
    // The update is in place, but the recorder's text makes the restart count as failed, which the
    // message says.
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "The update is installed; start Tavrin again to use it (test: not restarted)");
    // The program is started through the current link and not through the version's folder, so the
    // same path leads to the new version once the link has moved.
    EXPECT_EQ(restarted_with, root.path() / "current" / "tavrin-studio");
    EXPECT_EQ(current(), "9.9.9");
    EXPECT_TRUE(fs::exists(root.path() / "1.1.1" / "tavrin-studio"));

    // At least four events: the opening one at 0 bytes, two or more with progress, and the closing
    // one for installing.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), R"({"phase":"downloading","downloaded":0,"total":null})");
    EXPECT_EQ(events.back(), R"({"phase":"installing","downloaded":0,"total":null})");
    uint64_t last = 0;
    // Leaves out the first and last events, checked above. Since last starts at 0, each event in
    // between has to report more bytes than the one before, so repeats fail too.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      auto event = json::parse(events[i]);
      EXPECT_EQ(event["phase"], "downloading");
      EXPECT_GT(event["downloaded"].get<uint64_t>(), last);
      last = event["downloaded"];
      if (c.announced) {
        EXPECT_EQ(event["total"], package.size());
      } else {
        EXPECT_TRUE(event["total"].is_null());
      }
    }
    // The final progress event has to reach the full size, with or without an announced length.
    EXPECT_EQ(last, package.size());
    for (const auto& request : feed.requests()) {
      if (request["path"] == "/package.zip") {
        EXPECT_EQ(request["accept"], "application/octet-stream");
      }
    }
  }
}

// Each case breaks the install at one point. installing_sent says whether the download was
// finished by then: a wrong signature and a failed write show up after the installing event, the
// others before it.
TEST_F(Updates, FailedInstallsDropTheRecordAndChangeNothing) {
  test::SigningKey stranger;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error_start;
    bool installing_sent;
  };
  const Case cases[] = {
      {"404", [&] { publish("9.9.9", {{"status", 404}}); },
       "Could not install the update: Download request failed with status: 404 Not Found", false},
      {"another key",
       [&] {
         package = test::version_package("tavrin-studio");
         // Publishes the manifest for the same version, but signed with a key that the state
         // doesn't know.
         feed.publish("9.9.9", package, test::base64(stranger.sign(package)));
       },
       "Could not install the update: the update's signature was made with another key", true},
      {"stall", [&] { publish("9.9.9", {{"chunk", 100}, {"stall_after", 200}}); }, "Could not install the update: network error: ", false},
      {"lost connection", [&] { publish("9.9.9", {{"chunk", 100}, {"drop_after", 200}}); },
       "Could not install the update: network error: ", false},
      {"announced too large", [&] { publish("9.9.9"); },
       "Could not install the update: the update package is larger than 1500 bytes", false},
      {"counted too large", [&] { publish("9.9.9", {{"length", false}, {"chunk", 700}}); },
       "Could not install the update: the update package is larger than 1500 bytes", false},
      {"plain http redirect", [&] { publish("9.9.9", {{"redirect", "http://127.0.0.1:1/package.zip"}}); },
       "Could not install the update: ", false},
      {"disk full",
       [&] {
         publish("9.9.9");
         // Makes writes fail as on a full disk. The hook lives in the shared config, so the loop
         // clears it after each case.
         state.config.write_fault = [](std::string_view) { return ENOSPC; };
       },
       "Could not install the update: writing \"", true},
  };
  // One second without data ends a download, which keeps the stall case short.
  state.config.stall_seconds = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // The two cases with "large" in their name get a limit of 1500 bytes, so renaming them changes
    // what they test. With chunks of 700 and no announced length, the count passes the limit in
    // the third: 700, 1400, 2100.
    state.config.max_package_bytes = std::string(c.name).find("large") != std::string::npos ? 1500 : updater::MAX_PACKAGE_BYTES;
    c.arrange();
    ASSERT_TRUE(check_for_app_update(state, true)->available);
    // Taken after the check. The count may rise by one in all over the two installs below, so the
    // first has to use the stored record and the second has to ask again.
    int before = manifest_requests();
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.error_start)) << installed.error();
    // The word "network" has to be in the error exactly when the case expects it. This matters for
    // the redirect case, whose expected start is too short to tell.
    EXPECT_EQ(installed.error().find("network") == std::string::npos, c.error_start.find("network") == std::string::npos)
        << installed.error();
    EXPECT_EQ(events.back() == R"({"phase":"installing","downloaded":0,"total":null})", c.installing_sent);
    EXPECT_EQ(current(), "1.1.1");
    EXPECT_FALSE(restarted_with);
    EXPECT_FALSE(state.held);  // the lock is free again

    // The record is gone: the next install asks the feed first.
    feed.set_routes(json::object());
    // Without routes the feed answers 404, so the error begins with "Could not check" and not
    // "Could not install": it stopped at asking the feed.
    auto again = install();
    EXPECT_EQ(manifest_requests(), before + 1);
    EXPECT_TRUE(!again && again.error().starts_with("Could not check for updates: the update feed answered with status: 404"));
    state.config.write_fault = nullptr;
  }
}

TEST_F(Updates, UnreachableFeedReadsAsANetworkError) {
  // Nothing listens any more, so the connection itself fails; an error status from a running feed
  // is worded differently.
  feed.stop();
  auto failed = check_for_app_update(state, true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not check for updates: network error: ")) << failed.error();
}

TEST_F(Updates, BuildsWithoutFeedOrInstalledCopyAskNobody) {
  publish("9.9.9");
  UpdaterState no_feed;
  no_feed.config = state.config;
  no_feed.config.endpoint.clear();
  // Each answer says this copy doesn't update itself, the skipped second automatic one too, so
  // Settings can say so before anyone asks.
  for (bool manual : {false, false, true}) {
    auto answer = check_for_app_update(no_feed, manual);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->available || answer->checked) << manual;
    EXPECT_EQ(answer->updates_itself, false) << manual;
  }

  UpdaterState build_tree;
  build_tree.config = state.config;
  // The studio program in the build tree is not in an installed copy's layout, so it can't update
  // itself even though a feed is set.
  build_tree.config.executable = TAVRIN_STUDIO_PATH;
  for (bool manual : {false, false}) {
    auto status = check_for_app_update(build_tree, manual);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->available);
    EXPECT_FALSE(status->checked);
    EXPECT_EQ(status->updates_itself, false);
  }
  // Covers both states above: the feed has an offer published, yet nobody asked for it.
  EXPECT_EQ(manifest_requests(), 0);
  // An installed copy with a feed is unknown until its first check, then known.
  EXPECT_EQ(state.pending.updates_itself, std::nullopt);
  // The first call asks the feed and the second is skipped, but both answer true, so the skipped
  // one uses what the first found out.
  EXPECT_EQ(check_for_app_update(state, false)->updates_itself, true);
  EXPECT_EQ(check_for_app_update(state, false)->updates_itself, true);
}

}  // namespace
}  // namespace tavrin::updates

namespace tavrin::updates {
namespace {

// The interface sorts failures by their words (offline, signature); its tests read these texts from
// tests/fakes/update_feed_failures.json, which must hold what the core really writes here. Numbers
// (ports, milliseconds) read "#". TAVRIN_WRITE_UPDATE_FAILURES=1 writes the file afresh.
TEST_F(Updates, FailureTextsMatchTheInterfacesFixture) {
  state.config.stall_seconds = 1;
  json texts = json::object();
  auto keep = [&](const std::string& name, const char* kind, bool offline, const std::string& text) {
    // Each run of digits becomes a single "#", so "status: 404 Not Found" is kept as "status: #
    // Not Found" and a changing port number doesn't alter the text.
    texts[name] = {{"kind", kind}, {"offline", offline}, {"text", std::regex_replace(text, std::regex("[0-9]+"), "#")}};
  };
  // Goes straight to the install without a check. This works in a row because a failed install
  // drops its record, so the next one reads the newly published manifest.
  auto install_failure = [&](json route) {
    publish("9.9.9", route);
    return install().error();
  };
  test::SigningKey stranger;
  keep("download 404", "install", false, install_failure({{"status", 404}}));
  keep("stalled download", "install", true, install_failure({{"chunk", 100}, {"stall_after", 200}}));
  keep("lost connection", "install", true, install_failure({{"chunk", 100}, {"drop_after", 200}}));
  package = test::version_package("tavrin-studio");
  feed.publish("9.9.9", package, test::base64(stranger.sign(package)));
  keep("another key", "install", false, install().error());
  feed.set_routes(json::object());
  keep("feed 404", "check", false, check_for_app_update(state, true).error());
  // Has to come after the cases that need an answer from the feed. The unknown host below doesn't
  // need it.
  feed.stop();
  keep("feed stopped", "check", true, check_for_app_update(state, true).error());
  // The ending .invalid is reserved and never resolves, so the lookup fails on any machine.
  state.config.endpoint = "https://unresolvable.invalid/latest.json";
  keep("unknown host", "check", true, check_for_app_update(state, true).error());

  fs::path fixture = fs::path(TAVRIN_FAKES_DIR) / "update_feed_failures.json";
  // Any value of the variable counts, even 0. The file is read back right after, so a run that
  // writes it still goes through the checks below.
  if (std::getenv("TAVRIN_WRITE_UPDATE_FAILURES")) test::write_file(fixture, texts.dump(2) + "\n");
  EXPECT_EQ(json::parse(test::read_file(fixture)), texts);
  // Ties the flag to the words: an entry is offline exactly when its text holds "network error: ".
  for (const auto& [name, entry] : texts.items())
    EXPECT_EQ(entry["text"].get<std::string>().find("network error: ") != std::string::npos, entry["offline"].get<bool>()) << name;
}

}  // namespace
}  // namespace tavrin::updates
