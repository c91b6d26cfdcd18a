// Committing a prepared release and reading its status, against the fake share service. The
// prepared upload lives in the process between the two commands, so they run in this one.
#include <gtest/gtest.h>

#include "sharing/share_publish_fixture.hpp"
#include "sharing/share_token.hpp"

namespace tavrin::test {
namespace {

struct ShareCommitTest : SharePublishTest {
  // One core serves a whole test, because a prepared upload exists only in its memory and would be
  // lost between two cli processes.
  std::unique_ptr<InProcessShare> core;

  void SetUp() override {
    SharePublishTest::SetUp();
    add_release("r2");
    core = std::make_unique<InProcessShare>(cli.data_dir());
  }

  InProcessShare::Reply prepare_here(const std::string& id, const std::string& file_list,
                                     const std::string& cover_json = "null") {
    // file_list and cover_json are pasted in as JSON, so a cover is passed as an object's text and
    // its absence as the word null.
    return core->call("share_prepare",
                      R"({"projectId":")" + id + R"(","files":)" + file_list + R"(,"cover":)" + cover_json + "}");
  }
  InProcessShare::Reply commit_here(const std::string& id,
                                    const std::string& manifest = R"({"shareId":"s","formatVersion":1,"name":"n"})") {
    // The manifest travels as a string inside the arguments, which lets a test pass text that is
    // not JSON.
    nlohmann::json args = {{"projectId", id}, {"html", "<h1>Release</h1>"}, {"manifest", manifest}, {"fingerprint", "f"}};
    return core->call("share_commit", args.dump());
  }
  std::vector<std::string> commit_bodies() {
    std::vector<std::string> bodies;
    // Bodies come back in the order sent, so at(0) is the first commit and back() the latest.
    // Upload plans also go to paths under /shares/ and are filtered out by the ending.
    for (const auto& entry : requests("POST", "/shares/"))
      if (entry["path"].get<std::string>().ends_with("/commit")) bodies.push_back(entry["body"]);
    return bodies;
  }
  // Takes the 64 characters after the last slash, the length of a SHA-256 in hex, and drops
  // whatever follows them.
  static std::string digest_of(const std::string& media_url) { return media_url.substr(media_url.rfind('/') + 1, 64); }
};

TEST_F(ShareCommitTest, PublishUpdateAndTurnOff) {
  // Status is answered from what is stored locally; the log is still empty afterwards.
  EXPECT_EQ(core->call("share_status", R"({"projectId":"r1"})").body, R"({"configured":true,"link":null})");
  EXPECT_TRUE(fake_log().empty());

  auto prepared = prepare_here("r1", two_files(), cover);
  ASSERT_TRUE(prepared.ok) << prepared.body;
  auto committed = commit_here("r1");
  ASSERT_TRUE(committed.ok) << committed.body;
  auto link = nlohmann::ordered_json::parse(committed.body);
  std::vector<std::string> keys;
  for (const auto& item : link.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"projectId", "shareId", "url", "version", "publishedAtMs", "fingerprint"}));
  EXPECT_EQ(link["version"], 1);
  EXPECT_EQ(link["fingerprint"], "f");
  EXPECT_GT(link["publishedAtMs"].get<int64_t>(), 0);

  auto body = nlohmann::ordered_json::parse(commit_bodies().at(0));
  // The manifest string was parsed and is sent as an object. Its keys come out sorted, though
  // commit_here wrote shareId first.
  EXPECT_EQ(body["manifest"].dump(), R"({"formatVersion":1,"name":"n","shareId":"s"})");
  // Null on a first publication, as there is no earlier version to build on. The update below
  // sends 1.
  EXPECT_TRUE(body["baseVersion"].is_null());
  // Two audio files and the cover.
  ASSERT_EQ(body["blobs"].size(), 3u);
  for (const auto& blob : body["blobs"]) {
    std::vector<std::string> members;
    for (const auto& item : blob.items()) members.push_back(item.key());
    // The digest and type are enough to name a file that is already uploaded; no size or address
    // is repeated.
    EXPECT_EQ(members, (std::vector<std::string>{"sha256", "contentType"}));
  }
  // The working copies are needed until the commit succeeds, for sending lost files again, and are
  // removed with it.
  EXPECT_FALSE(std::filesystem::exists(work_dir("r1")));
  // Status must give back the very link that the commit returned, key for key, now read from
  // storage.
  EXPECT_EQ(core->call("share_status", R"({"projectId":"r1"})").body, R"({"configured":true,"link":)" + link.dump() + "}");

  // The page is served at the link, with its media.
  std::string url = link["url"];
  // The fake takes a path, so the base address is cut from the front of the link.
  EXPECT_EQ(fake_request("GET", url.substr(fake_share_base().size())), "<h1>Release</h1>");
  std::string media = nlohmann::json::parse(prepared.body)["audio"][0]["mediaUrl"];
  // Prints the status and size while the content is thrown away. The address is the one given at
  // preparation, which must still work after the commit.
  auto heard = run_process({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", media});
  EXPECT_TRUE(heard.out.starts_with("200 ")) << heard.out;

  // An update commits on top of version 1.
  ASSERT_TRUE(prepare_here("r1", two_files(), cover).ok);
  auto second = commit_here("r1");
  ASSERT_TRUE(second.ok) << second.body;
  EXPECT_EQ(nlohmann::json::parse(second.body)["version"], 2);
  // Taken from the link stored by the first commit, so the service can tell if another copy
  // published in between.
  EXPECT_EQ(nlohmann::json::parse(commit_bodies().back())["baseVersion"], 1);

  EXPECT_EQ(core->call("share_revoke", R"({"projectId":"r1"})").body, "null");
  EXPECT_EQ(core->call("share_status", R"({"projectId":"r1"})").body, R"({"configured":true,"link":null})");
  // Only the page's absence is checked, not what is served instead.
  EXPECT_NE(fake_request("GET", url.substr(fake_share_base().size())), "<h1>Release</h1>");
}

TEST_F(ShareCommitTest, OnlyThePreparedReleaseCommits) {
  ASSERT_TRUE(prepare_here("r1", two_files()).ok);
  // r2 exists but was not prepared. The refusal must leave r1's upload in the slot, as the next
  // commit shows.
  auto other = commit_here("r2");
  ASSERT_FALSE(other.ok);
  EXPECT_EQ(other.body, R"({"status":0,"code":"local","message":"The upload for this release was interrupted. Try again.","currentVersion":null,"retryAfterSeconds":null})");
  EXPECT_TRUE(commit_here("r1").ok);
  EXPECT_FALSE(commit_here("r1").ok);  // committed once

  // A later preparation of another release takes the slot.
  ASSERT_TRUE(prepare_here("r1", two_files()).ok);
  ASSERT_TRUE(prepare_here("r2", two_files()).ok);
  // There is one slot for all releases: preparing r2 replaced r1's upload, even though r1 had been
  // prepared and not yet committed.
  EXPECT_FALSE(commit_here("r1").ok);
  EXPECT_TRUE(commit_here("r2").ok);
}

TEST_F(ShareCommitTest, StaleVersionsAndFailuresKeepThePreparedUploadAndItsBody) {
  ASSERT_TRUE(prepare_here("r1", two_files()).ok);
  // Answers one commit and is then used up, so the later ones meet the next rule or the fake
  // itself.
  fake_rules({{{"path", "/shares/"}, {"method", "POST"}, {"status", 409}, {"times", 1},
               {"body", R"({"error":"stale_version","message":"newer","currentVersion":3})"}}});
  auto stale = commit_here("r1");
  ASSERT_FALSE(stale.ok);
  EXPECT_EQ(stale.body, R"({"status":409,"code":"stale_version","message":"This link was updated from another copy of Tavrin. Update it again to publish this version.","currentVersion":3,"retryAfterSeconds":null})");
  // A stall of 0 ends the connection without a reply, which the client reports as a network error.
  fake_rules({{{"path", "/shares/"}, {"method", "POST"}, {"stall", 0}, {"times", 1}}});
  auto dropped = commit_here("r1");
  EXPECT_EQ(nlohmann::json::parse(dropped.body)["code"], "network");
  // Neither a stale version nor a dropped connection says anything against the token, so it is
  // kept.
  EXPECT_TRUE(std::filesystem::exists(cli.data_dir() / share_client::TOKEN_FILE));
  ASSERT_TRUE(commit_here("r1").ok);
  auto bodies = commit_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // A repeated commit sends exactly the same body. In particular, the currentVersion of 3 in the
  // stale reply does not become the base of the next try.
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_EQ(bodies[1], bodies[2]);
}

TEST_F(ShareCommitTest, LostFilesAreSentOnceMore) {
  const std::string stranger(64, 'f');
  struct Case {
    const char* name;
    // A function, because the digests are known only once the release has been prepared inside the
    // loop.
    std::function<nlohmann::json(const std::vector<std::string>&)> missing;  // from the release's digests
    nlohmann::json extra_rule;
    bool ok;
    std::vector<ProgressLine> progress;
    // Upload plans that the repair adds to the one made by the preparation.
    std::size_t plans;
  };
  auto both = [](const std::vector<std::string>& d) { return nlohmann::json::array({d[0], d[1]}); };
  // A digest that isn't the release's can't be repaired, so no plan is made and blobs_missing is
  // returned. Two 503 replies are ridden out, but a third ends the repair with progress still at 0
  // of 2, so a file gets three tries.
  const std::vector<Case> cases = {
      {"none of ours", [&](const auto&) { return nlohmann::json::array({stranger}); }, nullptr, false, {}, 0},
      {"two of ours", both, nullptr, true,
       {{"uploading", 0, 2}, {"uploading", 1, 2}, {"uploading", 2, 2}}, 1},
      {"503 twice in the repair", both,
       {{"method", "PUT"}, {"path", "/upload/"}, {"status", 503}, {"body", ""}, {"times", 2}}, true,
       {{"uploading", 0, 2}, {"uploading", 1, 2}, {"uploading", 2, 2}}, 1},
      {"503 three times in the repair", both,
       {{"method", "PUT"}, {"path", "/upload/"}, {"status", 503}, {"body", ""}, {"times", 3}}, false,
       {{"uploading", 0, 2}}, 1},
      {"404 in the repair", both, {{"method", "PUT"}, {"path", "/upload/"}, {"status", 404}, {"body", ""}}, false,
       {{"uploading", 0, 2}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();  // a new service: its token and share are made again
    // The reset fake doesn't know the old token, so keeping the file would make the preparation
    // fail with it.
    std::filesystem::remove(cli.data_dir() / share_client::TOKEN_FILE);
    auto prepared = prepare_here("r1", two_files());
    ASSERT_TRUE(prepared.ok) << prepared.body;
    std::vector<std::string> digests;
    const auto reply = nlohmann::json::parse(prepared.body);
    for (const auto& audio : reply["audio"]) digests.push_back(digest_of(audio["mediaUrl"]));
    // The service lost the files: the commit is refused by a rule, and the repair plan asks
    // for them again.
    fake_rules({{{"method", "POST"}, {"path", "/shares/"}, {"status", 409}, {"times", 1},
                 {"body", nlohmann::json{{"error", "blobs_missing"}, {"message", "lost"}, {"missing", c.missing(digests)}}.dump()}}});
    fake_flags({{"forget_blobs", true}});
    // Added after the preparation, so its refusals hit the repair's uploads and not the first
    // ones.
    if (!c.extra_rule.is_null()) fake_rules({c.extra_rule});
    // Empties the events left by the preparation, so the later take() returns the commit's
    // progress alone.
    core->events.take();
    auto committed = commit_here("r1");
    EXPECT_EQ(committed.ok, c.ok) << committed.body;
    if (!c.ok && c.plans == 0) {
      EXPECT_EQ(nlohmann::json::parse(committed.body)["code"], "blobs_missing");
    }
    EXPECT_EQ(core->events.take(), c.progress);
    std::size_t plans = 0;
    for (const auto& entry : requests("POST", "/shares/")) plans += entry["path"].get<std::string>().ends_with("/uploads");
    EXPECT_EQ(plans, 1 + c.plans);  // the preparation's own plan, then the repair's
  }
}

TEST_F(ShareCommitTest, CommitEdgeCases) {
  // A manifest that is not JSON discards the prepared upload.
  ASSERT_TRUE(prepare_here("r1", two_files()).ok);
  // The later attempt has a valid manifest and still fails, which shows that the upload was
  // discarded along with the bad text.
  auto bad = commit_here("r1", "{not json");
  EXPECT_TRUE(nlohmann::json::parse(bad.body)["message"].get<std::string>().starts_with("The release manifest is not valid: "));
  EXPECT_EQ(nlohmann::json::parse(commit_here("r1").body)["message"], "The upload for this release was interrupted. Try again.");

  // updatedAt 0 stores the clock.
  ASSERT_TRUE(prepare_here("r1", two_files()).ok);
  fake_rules({{{"method", "POST"}, {"path", "/shares/"}, {"status", 200}, {"times", 1},
               {"body", R"({"url":"https://x/s","version":9,"updatedAt":0})"}}});
  // Read before the commit, in milliseconds since the epoch like publishedAtMs. Had the 0 been
  // stored as it came, the comparison would fail.
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto clocked = commit_here("r1");
  ASSERT_TRUE(clocked.ok) << clocked.body;
  EXPECT_GE(nlohmann::json::parse(clocked.body)["publishedAtMs"].get<int64_t>(), before);

  // A refused token is forgotten.
  ASSERT_TRUE(prepare_here("r1", two_files()).ok);
  fake_rules({{{"method", "POST"}, {"path", "/shares/"}, {"status", 401}, {"times", 1},
               {"body", R"({"error":"token_invalid","message":"m"})"}}});
  EXPECT_EQ(nlohmann::json::parse(commit_here("r1").body)["code"], "token_invalid");
  // With the file gone, the next command that needs a token asks for a new one instead of being
  // refused again.
  EXPECT_FALSE(std::filesystem::exists(cli.data_dir() / share_client::TOKEN_FILE));
}

}  // namespace
}  // namespace tavrin::test
