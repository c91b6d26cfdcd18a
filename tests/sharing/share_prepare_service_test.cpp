// Preparing a release for its share link, through tavrin-cli against the fake share service.
#include <gtest/gtest.h>

#include "sharing/share_publish_fixture.hpp"
#include "sharing/share_token.hpp"

namespace tavrin::test {
namespace {

// MPEG-1 Layer III frame header with bitrate index 14 (320 kbit/s) somewhere near the start.
bool is_320k_mp3(const std::string& bytes) {
  // The bound adds 2 to i instead of subtracting from the size, so an empty or two-byte string
  // ends the loop at once instead of wrapping around. Only the first 8192 bytes are searched.
  for (std::size_t i = 0; i + 2 < std::min<std::size_t>(bytes.size(), 8192); ++i) {
    auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]),
         b2 = static_cast<unsigned char>(bytes[i + 2]);
    // The mask drops the lowest bit of the second byte, so FA and FB both pass. For bytes FF FB
    // E0, FB & FE is FA and E0 >> 4 is 14, a match.
    if (b0 == 0xFF && (b1 & 0xFE) == 0xFA && (b2 >> 4) == 14) return true;
  }
  return false;
}

TEST_F(SharePublishTest, FirstPublishUploadsEveryCopyOnceAndASecondUploadsNothing) {
  auto prepared = prepare("r1", two_files(), cover);
  ASSERT_EQ(prepared.exit_code, 0) << prepared.out;
  // ordered_json keeps the keys as printed; plain json would sort them and hide a changed order.
  auto reply = nlohmann::ordered_json::parse(prepared.out);
  std::vector<std::string> keys;
  for (const auto& item : reply.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"shareId", "url", "audio", "coverUrl"}));
  ASSERT_EQ(reply["audio"].size(), 2u);
  EXPECT_EQ(reply["audio"][0]["entryName"], "audio/01 One.mp3");
  EXPECT_TRUE(reply["audio"][0]["mediaUrl"].get<std::string>().starts_with(fake_share_base() + "/m/stream/"));
  EXPECT_TRUE(reply["coverUrl"].is_string());

  // Two mixes are prepared, then three blobs go up: both MP3 files and the cover. Preparing has no
  // line for 2 of 2, while uploading does run to 3 of 3.
  EXPECT_EQ(progress_lines(prepared.err),
            (std::vector<ProgressLine>{{"preparing", 0, 2}, {"preparing", 1, 2}, {"uploading", 0, 3}, {"uploading", 1, 3},
                                       {"uploading", 2, 3}, {"uploading", 3, 3}}));
  EXPECT_EQ(requests("POST", "/shares").size(), 2u);  // the share and its upload plan
  EXPECT_EQ(requests("POST", "/shares/").size(), 1u);
  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 3u);
  // The upload requests must not carry the service's Authorization header.
  for (const auto& put : puts) EXPECT_FALSE(put["headers"].contains("Authorization"));

  auto names = work_files("r1");
  ASSERT_EQ(names.size(), 2u);
  for (const auto& name : names) {
    // 68 is 64 characters, the length of a SHA-256 in hex, plus 4 for .mp3.
    EXPECT_TRUE(name.ends_with(".mp3") && name.size() == 68) << name;
    EXPECT_TRUE(is_320k_mp3(read_file(work_dir("r1") / name))) << name;
  }
  auto stored = link("r1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->share_id, reply["shareId"]);
  // Preparing stores the share's id but commits nothing, so there is no version yet.
  EXPECT_EQ(stored->version, std::nullopt);
}

TEST_F(SharePublishTest, ASecondPreparationReusesTheShareAndSendsNothingNew) {
  auto first = prepare("r1", two_files(), cover);
  ASSERT_EQ(first.exit_code, 0) << first.out;
  auto before = fake_log().size();
  auto second = prepare("r1", two_files(), cover);
  ASSERT_EQ(second.exit_code, 0) << second.out;
  auto log = fake_log();
  std::vector<std::string> lines;
  for (auto i = before; i < log.size(); ++i) lines.push_back(log[i]["method"].get<std::string>() + " " + log[i]["path"].get<std::string>());
  std::string share = nlohmann::json::parse(first.out)["shareId"];
  // One lookup of the stored share and one upload plan, with no PUT after them, because the
  // service already has the blobs.
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /shares/" + share, "POST /shares/" + share + "/uploads"}));
  EXPECT_EQ(nlohmann::json::parse(second.out), nlohmann::json::parse(first.out));
  EXPECT_EQ(progress_lines(second.err).back(), (ProgressLine{"uploading", 0, 0}));
}

TEST_F(SharePublishTest, IdenticalCopiesMakeOneFileAndOneAddress) {
  // Both entries use one.wav under different output names, so their content is the same. They
  // share one work file, and the plan already lists the blob just once.
  auto prepared = prepare("r1", files({{"one.wav", "01 Main.mp3"}, {"one.wav", "01 Alt.mp3"}}));
  ASSERT_EQ(prepared.exit_code, 0) << prepared.out;
  auto reply = nlohmann::json::parse(prepared.out);
  EXPECT_EQ(reply["audio"][0]["mediaUrl"], reply["audio"][1]["mediaUrl"]);
  EXPECT_TRUE(reply["coverUrl"].is_null());
  EXPECT_EQ(work_files("r1").size(), 1u);
  auto plan = nlohmann::json::parse(requests("POST", "/shares/")[0]["body"].get<std::string>());
  EXPECT_EQ(plan["blobs"].size(), 1u);
  EXPECT_EQ(requests("PUT").size(), 1u);
}

// A stored link's share: live ones are reused, revoked or missing ones replaced.
TEST_F(SharePublishTest, TheStoredShareIsReusedOnlyWhileLive) {
  struct Case {
    const char* name;
    nlohmann::json rule;  // the answer to the share lookup; null: the fake's own
    nlohmann::json flags;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"live", nullptr, {}, false},
      {"live with empty url", nullptr, {{"empty_share_url", true}}, false},
      {"revoked code", {{"method", "GET"}, {"path", "/shares/"}, {"status", 410}, {"body", R"({"error":"share_revoked","message":"m"})"}}, {}, true},
      {"not found", {{"method", "GET"}, {"path", "/shares/"}, {"status", 404}, {"body", R"({"error":"share_not_found","message":"m"})"}}, {}, true},
      {"revoked flag", {{"method", "GET"}, {"path", "/shares/"}, {"status", 200}, {"body", R"({"id":"old","url":"u","revoked":true})"}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    std::filesystem::remove(cli.data_dir() / share_client::TOKEN_FILE);
    auto first = prepare("r1", files({{"one.wav", "a.mp3"}}));
    ASSERT_EQ(first.exit_code, 0) << first.out;
    auto old = nlohmann::json::parse(first.out);
    // Set after the first preparation, so only the second one meets the changed answer. A flags
    // value of {} is a null json, for which empty() is true, and so sets nothing.
    if (!c.rule.is_null()) fake_rules({c.rule});
    if (!c.flags.empty()) fake_flags(c.flags);
    auto second = prepare("r1", files({{"one.wav", "a.mp3"}}));
    ASSERT_EQ(second.exit_code, 0) << second.out;
    auto now = nlohmann::json::parse(second.out);
    EXPECT_EQ(now["shareId"] != old["shareId"], c.replaced);
    EXPECT_EQ(now["url"] != old["url"], c.replaced);  // an empty url keeps the stored one
    EXPECT_EQ(link("r1")->share_id, now["shareId"]);
    // The prefix /shares also matches /shares/ and what follows, so the subtraction leaves the
    // calls that create a share. The count spans both preparations: 1 means that the second made
    // none, 2 that it made a replacement.
    EXPECT_EQ(requests("POST", "/shares").size() - requests("POST", "/shares/").size(), c.replaced ? 2u : 1u);
  }
}

TEST_F(SharePublishTest, UploadFailuresAreTriedAgainOnlyWhenTransient) {
  // puts is the number of PUT requests the fake must see, repeats included; token_kept says
  // whether the token file must still exist afterwards.
  struct Case {
    const char* name;
    nlohmann::json rule;
    nlohmann::json flags;
    std::size_t puts;
    std::string code;  // empty: success
    bool token_kept = true;
  };
  auto busy = [](int times) {
    return nlohmann::json{{"method", "PUT"}, {"path", "/upload/"}, {"status", 503}, {"body", ""}, {"times", times}};
  };
  // An upload gets three tries at most. With busy(2) the third PUT succeeds; with busy(3) all are
  // used up and the code is http. A 404 is final after one. A wrong method or host gives code
  // local with no PUT at the fake, and a refused token ends the run earlier still, at the share
  // request.
  const std::vector<Case> cases = {
      {"503 twice", busy(2), {}, 3, ""},
      {"503 three times", busy(3), {}, 3, "http"},
      {"404", {{"method", "PUT"}, {"path", "/upload/"}, {"status", 404}, {"body", ""}}, {}, 1, "http"},
      {"dropped connection", {{"method", "PUT"}, {"path", "/upload/"}, {"stall", 0}, {"times", 3}}, {}, 3, "network"},
      {"method POST", nullptr, {{"upload_method", "POST"}}, 0, "local"},
      {"foreign host", nullptr, {{"foreign_upload_host", true}}, 0, "local"},
      {"token refused", {{"method", "POST"}, {"path", "/shares"}, {"status", 401}, {"body", R"({"error":"token_invalid","message":"m"})"}},
       {}, 0, "token_invalid", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_reset();
    // Removed so that the check at the end of the loop sees only what this case did with the
    // token.
    std::filesystem::remove(cli.data_dir() / share_client::TOKEN_FILE);
    if (!c.rule.is_null()) fake_rules({c.rule});
    if (!c.flags.empty()) fake_flags(c.flags);
    auto prepared = prepare("r1", files({{"one.wav", "a.mp3"}}));
    EXPECT_EQ(requests("PUT").size(), c.puts);
    if (c.code.empty()) {
      EXPECT_EQ(prepared.exit_code, 0) << prepared.out;
      EXPECT_EQ(progress_lines(prepared.err).back(), (ProgressLine{"uploading", 1, 1}));
    } else {
      EXPECT_EQ(prepared.exit_code, 1);
      EXPECT_EQ(nlohmann::json::parse(prepared.out)["code"], c.code) << prepared.out;
    }
    EXPECT_EQ(std::filesystem::exists(cli.data_dir() / share_client::TOKEN_FILE), c.token_kept);
  }
}

TEST_F(SharePublishTest, AFailureAfterANewShareKeepsItsLink) {
  fake_rules({{{"method", "PUT"}, {"path", "/upload/"}, {"status", 404}, {"body", ""}, {"times", 1}}});
  auto failed = prepare("r1", files({{"one.wav", "a.mp3"}}));
  ASSERT_EQ(failed.exit_code, 1);
  // The link is stored even though the upload failed, so the next run goes on with the same share
  // instead of making another. One 404 is enough to fail, as that status is not tried again.
  auto kept = link("r1");
  ASSERT_TRUE(kept);
  auto again = prepare("r1", files({{"one.wav", "a.mp3"}}));
  ASSERT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(nlohmann::json::parse(again.out)["shareId"], kept->share_id);
}

TEST_F(SharePublishTest, OnlyStoredReleasesWithSafeIdsArePrepared) {
  // No release x is saved, yet its work directory exists. The sentinel must survive, which shows
  // that a refusal leaves that directory alone. Ids such as .. or a/b would lead outside or below
  // the directory meant for one release.
  std::filesystem::create_directories(work_dir("x"));
  write_file(work_dir("x") / "sentinel", "keep");
  for (std::string id : {"", ".", "..", "a/b", "x", "unknown"}) {
    SCOPED_TRACE(id);
    auto refused = prepare(id, files({{"one.wav", "a.mp3"}}));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, R"({"status":0,"code":"local","message":"This release isn't in your library. Reopen Organizer and try again.","currentVersion":null,"retryAfterSeconds":null})"
                           "\n");
  }
  EXPECT_EQ(read_file(work_dir("x") / "sentinel"), "keep");
  EXPECT_TRUE(fake_log().empty());
}

TEST_F(SharePublishTest, WithoutAServiceAddressNothingIsMade) {
  // tavrin-cli proper carries the shipped address, empty unless a release build sets one.
  if (!std::string_view(TAVRIN_SHIPPED_SHARE_BASE).empty()) GTEST_SKIP() << "this build has a share service";
  // Both home variables point into the temporary directory, which keeps this run away from the
  // user's own library.
  auto refused = run_process({TAVRIN_CLI_PATH_FOR_SHARE, "invoke", "share_status", R"({"projectId":"r1"})"},
                             {"XDG_DATA_HOME=" + home.path().string(), "HOME=" + home.path().string()});
  EXPECT_EQ(refused.out, "{\"configured\":false,\"link\":null}\n");
  auto prepared = run_process({TAVRIN_CLI_PATH_FOR_SHARE, "invoke", "share_prepare",
                               R"({"projectId":"r1","files":)" + files({{"one.wav", "a.mp3"}}) + R"(,"cover":null})"},
                              {"XDG_DATA_HOME=" + home.path().string(), "HOME=" + home.path().string()});
  EXPECT_EQ(nlohmann::json::parse(prepared.out)["message"], "This copy of Tavrin can't make share links.");
  EXPECT_TRUE(fake_log().empty());
}

}  // namespace
}  // namespace tavrin::test
