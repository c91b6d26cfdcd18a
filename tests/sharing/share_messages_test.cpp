/*
 * Pins down the text exchanged with the share service. The request side compares whole strings, so
 * a changed key order, a dropped null or different escaping fails a test. The reply side feeds
 * literal JSON to read_reply for several reply types and checks which members may be absent, what
 * the complaint says, and that values survive reading. Failures come back as values holding a
 * ShareError, so the tests check a result before using it.
 */
#include "sharing/share_messages.hpp"

#include <gtest/gtest.h>

namespace tavrin::share_client {
namespace {

// Sixty-four characters is the length of a SHA-256 in hex; the two values differ so that swapped
// blobs would show.
const std::string SHA_A(64, 'a');
const std::string SHA_B(64, 'b');
constexpr std::string_view UNREADABLE = "Tavrin's share service sent a reply Tavrin can't read: ";

TEST(ShareMessagesTest, RequestBodiesAreExact) {
  EXPECT_EQ(upload_plan_request({{SHA_A, 10, "audio/mpeg"}, {SHA_B, 3, "image/png"}}),
            R"({"blobs":[{"contentType":"audio/mpeg","sha256":")" + SHA_A + R"(","size":10},{"contentType":"image/png","sha256":")" +
                SHA_B + R"(","size":3}]})");
  EXPECT_EQ(pairing_request(std::nullopt), R"({"label":null})");
  EXPECT_EQ(pairing_request("Studio \"A\""), R"({"label":"Studio \"A\""})");

  // Keys come out sorted at both levels and the spaces go, while the array keeps its content.
  auto manifest = canonical_manifest(R"({ "shareId": "s", "formatVersion": 1, "name": "n", "x": {"b": 1, "a": [2]} })");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(*manifest, R"({"formatVersion":1,"name":"n","shareId":"s","x":{"a":[2],"b":1}})");
  // The canonical manifest goes into the body as a JSON object, not as a quoted string, and the
  // blob is cut down to its hash and content type. A missing base version is written as null, not
  // left out.
  CommitBody body{"<p>é</p>", *manifest, {to_commit(LocalBlob{std::string("x"), SHA_A, "audio/mpeg", 1})}, std::nullopt};
  EXPECT_EQ(commit_request(body), R"({"html":"<p>é</p>","manifest":)" + *manifest + R"(,"blobs":[{"sha256":")" + SHA_A +
                                      R"(","contentType":"audio/mpeg"}],"baseVersion":null})");
  body.base_version = 4;
  EXPECT_TRUE(commit_request(body).ends_with(R"("baseVersion":4})"));
  EXPECT_FALSE(canonical_manifest("{not json"));
}

// Whether each reply reads, and the reader's complaint when it does not.
TEST(ShareMessagesTest, RepliesReadOnlyWhenTheyFit) {
  // Holding the read as a callable lets different reply types share one table. A complaint of ?
  // means the read must fail but the detail is not compared.
  struct Case {
    const char* name;
    std::function<std::expected<void, ShareError>()> read;
    std::string complaint;  // empty: reads
  };
  // Drops the value and keeps the error, which gives the rows one return type.
  auto as_void = [](auto result) -> std::expected<void, ShareError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"share without version", [&] { return as_void(read_reply<ShareInfo>(R"({"id":"s","url":"u","revoked":false})")); }, ""},
      {"share with null version",
       [&] { return as_void(read_reply<ShareInfo>(R"({"id":"s","url":"u","revoked":false,"currentVersion":null})")); }, ""},
      {"share without revoked", [&] { return as_void(read_reply<ShareInfo>(R"({"id":"s","url":"u"})")); },
       "missing field `revoked`"},
      {"empty share object", [&] { return as_void(read_reply<ShareInfo>("{}")); }, "missing field `id`"},
      {"phone without label or lastSeenAt",
       [&] { return as_void(read_reply<Listed>(R"({"phones":[{"id":"p","createdAt":1}]})")); }, ""},
      {"phone without createdAt", [&] { return as_void(read_reply<Listed>(R"({"phones":[{"id":"p"}]})")); },
       "missing field `createdAt`"},
      {"target without headers",
       [&] {
         return as_void(read_reply<UploadPlan>(
             R"({"have":[],"upload":[{"sha256":"d","method":"PUT","url":"u","mediaUrl":"m"}]})"));
       },
       "missing field `headers`"},
      {"target with a number header",
       [&] {
         // The complaint names the inner key a, not headers, since the number sits inside the map.
         return as_void(read_reply<UploadPlan>(
             R"({"have":[],"upload":[{"sha256":"d","method":"PUT","url":"u","headers":{"a":1},"mediaUrl":"m"}]})"));
       },
       "field `a` is an integer, expected a string"},
      {"extra members ignored",
       [&] { return as_void(read_reply<PairedPhone>(R"({"id":"p","code":"1","pairUrl":"u","at":5})")); }, ""},
      {"fraction version", [&] { return as_void(read_reply<Committed>(R"({"url":"u","version":1.5,"updatedAt":0})")); },
       "field `version` is a number with a fraction, expected a signed 64-bit integer"},
      {"any value for a deletion", [&] { return as_void(read_reply<AnyValue>("{}")); }, ""},
      {"empty body for a deletion", [&] { return as_void(read_reply<AnyValue>("")); }, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = c.read();
    if (c.complaint.empty()) {
      EXPECT_TRUE(read) << read.error().message;
      continue;
    }
    ASSERT_FALSE(read);
    // Code local and status 0 mark a failure found on this side, not one the service reported.
    EXPECT_EQ(read.error().code, "local");
    EXPECT_EQ(read.error().status, 0);
    EXPECT_TRUE(read.error().message.starts_with(UNREADABLE)) << read.error().message;
    if (c.complaint != "?") {
      EXPECT_EQ(read.error().message.substr(UNREADABLE.size()), c.complaint);
    }
  }
}

TEST(ShareMessagesTest, RepliesKeepTheirValues) {
  auto plan = read_reply<UploadPlan>(R"({"have":[{"sha256":"h","mediaUrl":"hm"}],"upload":[{"sha256":"d","method":"put",)"
                                     R"("url":"u","headers":{"X-Sig":"s","Content-Length":"3"},"mediaUrl":"m"}]})");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->have[0].media_url, "hm");
  EXPECT_EQ(plan->upload[0].headers.size(), 2u);
  auto listed = read_reply<Listed>(R"({"phones":[{"id":"p","label":null,"createdAt":5,"lastSeenAt":9}]})");
  ASSERT_TRUE(listed);
  // Reading and writing back must give the same members in the same order, with the null label
  // kept.
  EXPECT_EQ(phones_json(listed->phones), R"([{"id":"p","label":null,"createdAt":5,"lastSeenAt":9}])");
}

}  // namespace
}  // namespace tavrin::share_client
