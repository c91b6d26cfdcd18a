// The share client and the phone and revocation commands against the fake share service.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include "app/library_setup.hpp"
#include "capture/app_state.hpp"
#include "releases/share_links.hpp"
#include "sharing/share_fake.hpp"
#include "sharing/share_http.hpp"
#include "sharing/share_qr.hpp"
#include "sharing/share_token.hpp"
#include "support/own_memory.hpp"
#include "support/waits.hpp"

namespace tavrin::share_client {
namespace {

using test::fake_share_base;
using test::fake_log;
using test::fake_log_lines;
using test::fake_rules;

// SHA-256 of the three bytes "abc", the content that the upload tests send, so a digest computed
// from a received body can be compared with it.
const std::string DIGEST_OF_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct ShareClientServiceTest : ::testing::Test {
  // The fake outlives a single test, so its log, rules and flags are cleared before each one.
  // Tests can then count requests from zero.
  void SetUp() override { test::fake_reset(); }

  HttpShareApi client(std::optional<std::string> token, Timeouts timeouts = {}) {
    // The base is given with a trailing slash on purpose: logged paths such as /tokens still have
    // a single slash.
    return *HttpShareApi::make(fake_share_base() + "/", std::move(token), timeouts);
  }
  // Costs one request. In tests that use it, the first log entry is therefore the POST to /tokens,
  // which later checks skip or count.
  HttpShareApi authed_client() { return client(*client(std::nullopt).issue_token()); }
};

TEST_F(ShareClientServiceTest, WithoutATokenOnlyTheTokenRequestIsSent) {
  auto anonymous = client(std::nullopt);
  auto phones = anonymous.list_phones();
  ASSERT_FALSE(phones);
  // The client makes this 401 itself. The log is still empty below, so no request was sent for the
  // service to refuse.
  EXPECT_EQ(phones.error(), ShareError::with_code(401, "token_missing",
                                                  "Tavrin couldn't set up sharing on this computer. Try again."));
  EXPECT_FALSE(anonymous.create_share());
  EXPECT_TRUE(fake_log().empty());

  auto token = anonymous.issue_token();
  ASSERT_TRUE(token);
  auto log = fake_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/tokens");
  // Issuing a token needs no earlier token, and the request has no body to describe, so neither
  // header may appear.
  EXPECT_FALSE(log[0]["headers"].contains("Authorization"));
  EXPECT_FALSE(log[0]["headers"].contains("User-Agent"));
  EXPECT_FALSE(log[0]["headers"].contains("Content-Type"));

  ASSERT_TRUE(client(*token).list_phones());
  // Entry 0 is the token request, so entry 1 is the phone list, sent with the token just issued.
  EXPECT_EQ(fake_log()[1]["headers"]["Authorization"], "Bearer " + *token);
}

TEST_F(ShareClientServiceTest, IdsStayOneSegmentOfThePath) {
  auto api = authed_client();
  // Dots need escaping as much as slashes do: URL handling removes "." and ".." segments, so a
  // plain /shares/.. would ask for another path. As %2E%2E the id reaches the service and gets an
  // ordinary share_not_found.
  for (std::string id : {"a/b", "..", ".", "x?y#z"}) EXPECT_EQ(api.get_share(id).error().code, "share_not_found");
  auto lines = fake_log_lines();
  // Skips the token request, then compares the paths as the service received them, still escaped.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"GET /shares/a%2Fb", "GET /shares/%2E%2E", "GET /shares/%2E", "GET /shares/x%3Fy%23z"}));
}

TEST_F(ShareClientServiceTest, TransportFailuresAreNamed) {
  fake_rules({{{"path", "/phones"}, {"stall", 20}}});
  // The token "t" was not issued by the fake, which doesn't matter because the request stalls
  // before an answer. The one-second limits end the call long before the stall of 20 does.
  auto stalled = client("t", {std::chrono::milliseconds(1000), std::chrono::seconds(1)}).list_phones();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), ShareError::network(TransportFailure::TimedOut));

  // Port 9 (discard) is closed on loopback here.
  auto refused = HttpShareApi::make("http://127.0.0.1:9", "t")->list_phones();
  ASSERT_FALSE(refused);
  // A refused connection is reported as Unreachable, not as a timeout, because the two give the
  // producer different advice.
  EXPECT_EQ(refused.error(), ShareError::network(TransportFailure::Unreachable));
}

TEST_F(ShareClientServiceTest, AFloodedReplyEndsAtItsCapWithoutBeingHeld) {
  auto api = authed_client();
  // The peak is reset before the current size is read, so the later high-water mark minus that
  // size is the growth during this request. The limit of 32 × 1024 kB is 32 MiB: four times the 8
  // MiB cap, which leaves room for buffers, but an eighth of the 256 MiB reply.
  test::reset_peak_memory();
  const long before = test::own_memory_kb("VmRSS");
  fake_rules({{{"path", "/phones"}, {"huge", 256 << 20}}});
  auto flooded = api.list_phones();
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error(),
            ShareError::local("Tavrin's share service sent a reply Tavrin can't read: the reply is larger than 8 MiB."));
  // Held whole, the reply would have taken 256 MiB and more.
  EXPECT_LT(test::own_memory_kb("VmHWM") - before, 32 * 1024) << "kB";
}

TEST_F(ShareClientServiceTest, ATricklingReplyEndsAtTheTotalDeadline) {
  // Fetched with the default timeouts and before the rule is set, so the tight deadline applies to
  // the phone list alone.
  const std::string token = *client(std::nullopt).issue_token();
  Timeouts tight;
  // A limit on silence would not end this reply, since bytes keep arriving. The body is 600 spaces
  // and 13 characters of JSON, so at 0.2 seconds a byte it takes about 123 seconds. Leading spaces
  // are valid JSON, so read whole it would succeed; the deadline is what makes it fail.
  tight.total = std::chrono::milliseconds(1500);
  // Whole, the reply takes two minutes: ended at the total deadline, well before.
  fake_rules({{{"path", "/phones"}, {"trickle", 0.2}, {"status", 200}, {"body", std::string(600, ' ') + R"({"phones":[]})"}}});
  auto started = std::chrono::steady_clock::now();
  auto trickled = client(token, tight).list_phones();
  ASSERT_FALSE(trickled);
  EXPECT_EQ(trickled.error(), ShareError::network(TransportFailure::TimedOut));
  // Sixty seconds is generous to a slow machine yet about half the time that the whole reply
  // needs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));

}

TEST(ShareToken, OnlyBearerCharactersMakeAToken) {
  // Equals signs are accepted as padding at the end, and a token of exactly MAX_TOKEN_BYTES still
  // passes.
  for (const auto& good : std::vector<std::string>{"abc", "A-z_0.9~+/", "tok==", std::string(MAX_TOKEN_BYTES, 'a')})
    EXPECT_TRUE(is_valid_token(good)) << good;
  // Padding alone, or padding followed by more text, is refused, as is one byte over the limit.
  // The NUL case passes its length of 3, because without it the string would end at "a", which is
  // a valid token.
  for (const auto& bad : std::vector<std::string>{"", "=", "a b", "a\r\nX-Injected: 1", "a=b", "caf\xc3\xa9",
                                                  std::string(MAX_TOKEN_BYTES + 1, 'a'), std::string("a\0b", 3)})
    EXPECT_FALSE(is_valid_token(bad)) << bad;
}

TEST_F(ShareClientServiceTest, RepliesOutsideTheirTypeOrStatusBecomeErrors) {
  auto api = authed_client();
  // Four replies that don't fit: valid JSON that is not a share, an HTML error page, a success
  // without a body, and a success whose body is not JSON.
  fake_rules({{{"path", "/shares/s"}, {"status", 200}, {"body", "{}"}, {"times", 1}},
              {{"path", "/phones"}, {"status", 502}, {"body", "<html>Bad gateway</html>"}, {"contentType", "text/html"}},
              {{"method", "DELETE"}, {"path", "/shares/x"}, {"status", 204}, {"body", ""}},
              {{"method", "DELETE"}, {"path", "/shares/y"}, {"status", 200}, {"body", "not json"}}});
  auto empty = api.get_share("s");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message.starts_with("Tavrin's share service sent a reply Tavrin can't read: "));
  // The page's text is not shown. The message is built from the status alone.
  EXPECT_EQ(api.list_phones().error().message,
            "Tavrin's share service is having trouble (HTTP 502). Try again in a few minutes.");
  // A 204 has no body by definition, so an empty one counts as success here. The 200 below has a
  // body, which must then be readable.
  EXPECT_TRUE(api.revoke_share("x"));
  EXPECT_EQ(api.revoke_share("y").error().code, "local");
}

struct PutCase {
  const char* name;
  // Pairs rather than a map, handed to the upload target as they stand, so a case can hold names
  // and values that are not valid HTTP.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string url;
};

TEST_F(ShareClientServiceTest, UploadsGoOnlyToExpectedAddressesWithCleanHeaders) {
  // The look-alike host begins with "localhost", so a check on the start of the address would let
  // it through. The two header cases use the fake's real upload address, which leaves the header
  // as the one reason to refuse.
  const std::vector<PutCase> refused = {
      {"foreign http host", {}, "http://upload.example.invalid/upload/" + DIGEST_OF_ABC},
      {"look-alike loopback", {}, "http://localhost.evil.example/upload/" + DIGEST_OF_ABC},
      {"ftp", {}, "ftp://127.0.0.1/upload"},
      {"line break in a header", {{"X-Fake-Signature", "s\r\nX-Other: 1"}}, fake_share_base() + "/upload/" + DIGEST_OF_ABC},
      {"NUL in a header name", {{std::string("X\0Y", 3), "1"}}, fake_share_base() + "/upload/" + DIGEST_OF_ABC},
  };
  auto api = authed_client();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Body, digest and size agree with one another, so a refusal can't come from the blob. The
    // content is given as a string here; the streaming test below gives a path.
    auto put = api.put_blob({DIGEST_OF_ABC, "PUT", c.url, c.headers, "m"}, {std::string("abc"), DIGEST_OF_ABC, "x", 3});
    ASSERT_FALSE(put);
    // Bad addresses and bad headers share one message, which doesn't repeat the offending value.
    EXPECT_EQ(put.error(), ShareError::local("Tavrin's share service asked for an unexpected upload address."));
  }
  EXPECT_EQ(fake_log().size(), 1u);  // the token request alone
}

TEST_F(ShareClientServiceTest, FilesStreamWithOrWithoutALengthAndRefusalsAreRead) {
  auto api = authed_client();
  auto share = api.create_share();
  ASSERT_TRUE(share);
  test::TempDir dir;
  test::write_file(dir / "copy.mp3", "abc");
  // Holds the path, not the bytes, so the file is read when it is sent. That is why deleting it
  // further down makes the upload fail.
  LocalBlob file{dir / "copy.mp3", DIGEST_OF_ABC, "audio/mpeg", 3};
  auto plan = api.plan_uploads(share->id, {to_ref(file)});
  ASSERT_TRUE(plan);
  // The share is new and the service doesn't hold this digest yet, so the plan asks for the file.
  ASSERT_EQ(plan->upload.size(), 1u);
  UploadTarget target = plan->upload[0];

  UploadTarget unsigned_target = target;
  // Without its signature header the upload is refused with a 403, which is worded as an expired
  // signature because trying again gets a fresh plan.
  std::erase_if(unsigned_target.headers, [](const auto& h) { return h.first == "X-Fake-Signature"; });
  EXPECT_EQ(api.put_blob(unsigned_target, file).error(),
            ShareError::with_code(403, "http", "The upload was refused because its signature expired. Try again."));

  UploadTarget chunked = target;
  // The target's headers decide the framing: without Content-Length the client sends the body
  // chunked. The digest logged by the fake shows that it still arrived whole.
  std::erase_if(chunked.headers, [](const auto& h) { return h.first == "Content-Length"; });
  ASSERT_TRUE(api.put_blob(chunked, file));
  auto put = fake_log().back();
  EXPECT_EQ(put["headers"]["Transfer-Encoding"], "chunked");
  EXPECT_EQ(put["bodySha256"], DIGEST_OF_ABC);
  // The upload is authorised by the target's own headers. The bearer token must not go to an
  // upload address.
  EXPECT_FALSE(put["headers"].contains("Authorization"));

  ASSERT_TRUE(api.put_blob(target, file));
  put = fake_log().back();
  EXPECT_EQ(put["headers"]["Content-Length"], "3");
  // A request is framed by a length or by chunks, not both.
  EXPECT_FALSE(put["headers"].contains("Transfer-Encoding"));

  std::filesystem::remove(dir / "copy.mp3");
  auto gone = api.put_blob(target, file);
  ASSERT_FALSE(gone);
  // The path is part of the message, so the producer can tell which file has gone.
  EXPECT_TRUE(gone.error().message.starts_with("Couldn't read " + (dir / "copy.mp3").string() + ": "))
      << gone.error().message;
}

// The pairing code, drawn and read back by a QR reader, gives the address; its modules are
// k = ⌈240 / (width + 8)⌉ pixels.
TEST_F(ShareClientServiceTest, PairingCodeReadsBackAsItsAddress) {
  struct Case {
    std::string address;
    int pixels;
  };
  // The first address has 37 bytes and needs a code 29 modules wide: 240 / 37 rounds up to 7
  // pixels a module, and 7 × 37 = 259. The query makes it 50 bytes and the code 33 wide: 240 / 41
  // rounds up to 6, and 6 × 41 = 246. The longer address thus gives the smaller picture.
  for (const Case& c : {Case{"https://share.example.com/pair/123456", 259},
                        Case{"https://share.example.com/pair/123456?from=desktop", 246}}) {
    SCOPED_TRACE(c.address);
    auto svg = pair_qr_svg(c.address);
    ASSERT_TRUE(svg);
    EXPECT_NE(svg->find("width=\"" + std::to_string(c.pixels) + "\""), std::string::npos) << svg->substr(0, 200);
    test::TempDir dir;
    test::write_file(dir / "code.svg", *svg);
    // The SVG is drawn to a PNG first, for the reader to scan as an image. Both programs must be
    // installed at these paths.
    auto png = test::run_process({"/usr/bin/rsvg-convert", "-o", (dir / "code.png").string(), (dir / "code.svg").string()});
    ASSERT_EQ(png.exit_code, 0) << png.err;
    auto read = test::run_process({"/usr/bin/zbarimg", "-q", "--raw", (dir / "code.png").string()});
    // The reader ends its output with a line break, which is not part of the address.
    EXPECT_EQ(read.out, c.address + "\n");
  }
}

// ---- the commands, through tavrin-cli built with the fake's address ----

struct ShareCommandsServiceTest : ::testing::Test {
  // Declared before cli, which is built from its path: members are made in this order and
  // destroyed in reverse, so the directory outlasts the client that uses it.
  test::TempDir home;
  test::ShareCli cli{home.path()};

  void SetUp() override { test::fake_reset(); }

  std::filesystem::path token_file() const { return cli.data_dir() / TOKEN_FILE; }

  // A release with a stored link, written the way the preparation stores it.
  void store_link(const std::string& project_id, const std::string& share_id) {
    // The project is saved through the command first, so that the link has a release to belong to.
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(cli.reply("save_organizer_project",
                        R"({"project":{"id":")" + project_id + R"(","created_at_ms":1,"updated_at_ms":2}})"),
              "null");
    AppState app;
    ASSERT_TRUE(open_library(app, cli.data_dir()));
    auto connection = app.storage->value.open_connection();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(releases::save_share_link(*connection, {project_id, share_id, "u", std::nullopt, std::nullopt, std::nullopt}));
  }
  bool has_link(const std::string& project_id) {
    // Opens the library afresh on each call, so it sees what the command wrote to disk in its own
    // process.
    AppState app;
    EXPECT_TRUE(open_library(app, cli.data_dir()));
    auto connection = app.storage->value.open_connection();
    return releases::get_share_link(*connection, project_id).value().has_value();
  }
};

TEST_F(ShareCommandsServiceTest, PhonesListPairAndDisconnect) {
  // Without a token there can be no paired phones, so the answer is an empty list, with no request
  // and no token made for it.
  EXPECT_EQ(cli.reply("phone_list"), "[]");
  EXPECT_FALSE(std::filesystem::exists(token_file()));
  // A file of blanks counts as no token: the list is still empty and the log stays so.
  test::write_file(cli.data_dir() / TOKEN_FILE, " \n");
  EXPECT_EQ(cli.reply("phone_list"), "[]");
  EXPECT_TRUE(fake_log().empty());
  std::filesystem::remove(token_file());

  // ordered_json keeps the keys in the order printed, so the comparison below covers their order
  // too. Plain json would sort them.
  auto pairing = nlohmann::ordered_json::parse(cli.reply("phone_connect"));
  std::vector<std::string> keys;
  for (const auto& item : pairing.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "pairUrl", "qrSvg"}));
  struct stat info{};
  ASSERT_EQ(::stat(token_file().c_str(), &info), 0);
  // Readable and writable by the owner alone, since whoever holds the token can act on this
  // computer's shares.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto log = fake_log();
  // A missing label is sent as an explicit null rather than left out.
  EXPECT_EQ(log.back()["body"], R"({"label":null})");
  EXPECT_EQ(log.back()["headers"]["Content-Type"], "application/json");

  EXPECT_EQ(cli.reply("phone_connect", R"({"label":"Studio"})").substr(0, 6), R"({"id":)");
  EXPECT_EQ(fake_log().back()["body"], R"({"label":"Studio"})");

  // Tells the fake that the first phone opened its pairing address, so that phone alone gets a
  // last-seen time.
  test::fake_request("POST", "/__fake/phones/" + pairing["id"].get<std::string>() + "/opened");
  auto phones = nlohmann::json::parse(cli.reply("phone_list"));
  ASSERT_EQ(phones.size(), 2u);
  EXPECT_TRUE(phones[0]["lastSeenAt"].is_number());
  EXPECT_TRUE(phones[1]["lastSeenAt"].is_null());

  std::string id = pairing["id"];
  EXPECT_EQ(cli.reply("phone_disconnect", R"({"id":")" + id + R"("})"), "null");
  EXPECT_EQ(cli.reply("phone_disconnect", R"({"id":")" + id + R"("})"), "null");  // already gone
}

TEST_F(ShareCommandsServiceTest, ATokenWithALineBreakIsNeverStoredNorSent) {
  // Applies once, so the second phone_connect below gets a real token from the fake.
  fake_rules({{{"path", "/tokens"}, {"status", 200}, {"body", {{"token", "t\r\nX-Injected: 1"}}}, {"times", 1}}});
  auto refused = cli.invoke("phone_connect");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("sent a reply Tavrin can't read: the share token is not a valid token."), std::string::npos)
      << refused.out;
  EXPECT_FALSE(std::filesystem::exists(token_file()));
  // The command stops at the bad token: no pairing request follows.
  EXPECT_EQ(fake_log_lines(), std::vector<std::string>{"POST /tokens"});

  // One written by an earlier version counts as none: a new token is issued and only it is sent.
  test::write_file(token_file(), "t\r\nX-Injected: 1");
  ASSERT_EQ(cli.invoke("phone_connect").exit_code, 0);
  for (const auto& entry : fake_log()) EXPECT_FALSE(entry["headers"].contains("X-Injected")) << entry;
  EXPECT_EQ(fake_log().back()["headers"]["Authorization"], "Bearer " + *read_token(cli.data_dir()));
}

TEST_F(ShareCommandsServiceTest, RefusedTokensAreForgottenOtherFailuresKeepThem) {
  struct Case {
    const char* name;
    nlohmann::json rule;
    std::string printed;
    // False where the reply says that the token itself is no good, true where the service merely
    // failed.
    bool token_kept;
  };
  // The case that keeps its token stands last. After the other two the file is gone, so the next
  // phone_connect asks the freshly reset fake for a new one.
  const std::vector<Case> cases = {
      {"token_invalid",
       {{"path", "/phones"}, {"status", 401}, {"body", R"({"error":"token_invalid","message":"Sign in again."})"}},
       R"({"status":401,"code":"token_invalid","message":"Sign in again.","currentVersion":null,"retryAfterSeconds":null})",
       false},
      {"token_revoked", {{"path", "/phones"}, {"status", 403}, {"body", R"({"error":"token_revoked","message":"m"})"}},
       R"({"status":403,"code":"token_revoked","message":"m","currentVersion":null,"retryAfterSeconds":null})", false},
      {"service trouble", {{"path", "/phones"}, {"status", 503}, {"body", ""}},
       R"({"status":503,"code":"http","message":"Tavrin's share service is having trouble (HTTP 503). Try again in a few minutes.","currentVersion":null,"retryAfterSeconds":null})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::fake_reset();
    ASSERT_EQ(cli.invoke("phone_connect").exit_code, 0);
    // Set once pairing has stored a token; otherwise phone_list would have none to send and would
    // answer with an empty list.
    fake_rules({c.rule});
    auto listed = cli.invoke("phone_list");
    EXPECT_EQ(listed.exit_code, 1);
    // The error goes to standard output as one line of JSON, with exit code 1.
    EXPECT_EQ(listed.out, c.printed + "\n");
    EXPECT_EQ(std::filesystem::exists(token_file()), c.token_kept);
  }
}

TEST_F(ShareCommandsServiceTest, RevokeTurnsTheLinkOffAndForgetsIt) {
  // A release without a link has nothing to turn off: it succeeds with no request and without
  // making a token.
  EXPECT_EQ(cli.reply("share_revoke", R"({"projectId":"never"})"), "null");
  EXPECT_TRUE(fake_log().empty());
  EXPECT_FALSE(std::filesystem::exists(token_file()));

  struct Case {
    const char* name;
    nlohmann::json flags;
    nlohmann::json rule;  // null: the fake's own answer
    bool link_kept;
  };
  // An empty {} leaves flags null, which counts as empty, so such cases set none.
  const std::vector<Case> cases = {
      {"plain", {}, nullptr, false},
      {"204 without body", {{"delete_204", true}}, nullptr, false},
      {"already revoked", {}, {{"path", "/shares/"}, {"status", 410}, {"body", R"({"error":"share_revoked","message":"m"})"}}, false},
      {"unknown share", {}, {{"path", "/shares/"}, {"status", 404}, {"body", R"({"error":"share_not_found","message":"m"})"}}, false},
      {"token refused", {}, {{"path", "/shares/"}, {"status", 401}, {"body", R"({"error":"token_invalid","message":"m"})"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::fake_reset();
    // The reset fake no longer knows the stored token, so the file is removed to make
    // phone_connect ask for a new one.
    std::filesystem::remove(token_file());
    ASSERT_EQ(cli.invoke("phone_connect").exit_code, 0);  // a token the fake knows
    std::string token = test::read_file(token_file());
    // The share is created directly with the stored token, so the service has a real one to delete
    // without a whole preparation and commit.
    std::string share_id = nlohmann::json::parse(
        test::run_process({"/usr/bin/curl", "-s", "-X", "POST", "-H", "Authorization: Bearer " + token, fake_share_base() + "/shares"}).out)["id"];
    store_link("r", share_id);
    if (!c.flags.empty()) test::fake_flags(c.flags);
    if (!c.rule.is_null()) fake_rules({c.rule});
    auto revoked = cli.invoke("share_revoke", R"({"projectId":"r"})");
    // A share that the service calls revoked or unknown is as good as turned off, so 410 and 404
    // succeed and drop the link. After a refused token the share may still be live, so the link
    // stays for another try.
    EXPECT_EQ(revoked.exit_code, c.link_kept ? 1 : 0) << revoked.out;
    EXPECT_EQ(has_link("r"), c.link_kept);
    // The DELETE must be the last request, in the failing case too.
    auto last = fake_log().back();
    EXPECT_EQ(last["method"], "DELETE");
    EXPECT_EQ(last["path"], "/shares/" + share_id);
    EXPECT_EQ(last["headers"]["Authorization"], "Bearer " + token);
  }
}

}  // namespace
}  // namespace tavrin::share_client
