/*
 * Turns service replies and transport failures into the one error shape that the interface reads,
 * and checks each step. A status and body go through parse_error, which either takes the service's
 * code and message or falls back to the code "http" and a sentence chosen by status. Text taken
 * from the body is cleaned and bounded, and the missing list is filtered. to_json_text then writes
 * the result with a fixed key order. Errors that arise on this side are built by named
 * constructors and have status 0.
 */
#include "sharing/share_error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin::share_client {
namespace {

// Sixty-four lowercase hex digits, the shape of a SHA-256. The parentheses matter, since braces
// would make a string of two characters.
const std::string D1(64, 'a');
const std::string D2(64, 'b');

struct ErrorCase {
  const char* name;
  uint16_t status;
  std::string body;
  std::string code;
  std::string message;
  // This and the next two have defaults, so a case names them only when it expects a value. A case
  // without them therefore checks that the field stays empty.
  std::vector<std::string> missing = {};
  std::optional<int64_t> current_version = std::nullopt;
  std::optional<uint64_t> retry_after = std::nullopt;
};

TEST(ShareErrorTest, ReplyBodiesBecomeErrors) {
  // A field of the wrong kind is dropped without spoiling the rest: the 5 between two digests is
  // skipped, and versions of 7.5, "7" or 9223372036854775808, one above the largest int64_t, leave
  // none. A version may be negative, a retry delay may not. Without a text code and message at the
  // top level, the whole body is set aside and the status chooses the sentence: 403 is an expired
  // upload signature, 500 and 502 are trouble, and 400, 401 and 404 are plain refusals.
  const std::vector<ErrorCase> cases = {
      {"flat error with missing", 409,
       R"({"error":"blobs_missing","message":"m","missing":[")" + D1 + R"(",5,")" + D2 + R"("]})", "blobs_missing",
       "m", {D1, D2}},
      {"version 7", 409, R"({"error":"stale_version","message":"m","currentVersion":7})", "stale_version", "m", {}, 7},
      {"version -3", 409, R"({"error":"stale_version","message":"m","currentVersion":-3})", "stale_version", "m", {},
       -3},
      {"version 7.5", 409, R"({"error":"e","message":"m","currentVersion":7.5})", "e", "m"},
      {"version as text", 409, R"({"error":"e","message":"m","currentVersion":"7"})", "e", "m"},
      {"version above i64", 409, R"({"error":"e","message":"m","currentVersion":9223372036854775808})", "e", "m"},
      {"retry 30", 429, R"({"error":"slow_down","message":"m","retryAfterSeconds":30})", "slow_down", "m", {},
       std::nullopt, 30},
      {"retry -1", 429, R"({"error":"e","message":"m","retryAfterSeconds":-1})", "e", "m"},
      {"retry 2.5", 429, R"({"error":"e","message":"m","retryAfterSeconds":2.5})", "e", "m"},
      {"no message", 401, R"({"error":"token_invalid"})", "http",
       "Tavrin's share service refused the request (HTTP 401)."},
      {"nested error", 400, R"({"error":{"error":"x","message":"m"}})", "http",
       "Tavrin's share service refused the request (HTTP 400)."},
      {"403 empty", 403, "", "http", "The upload was refused because its signature expired. Try again."},
      {"403 xml", 403, "<Error><Code>AccessDenied</Code></Error>", "http",
       "The upload was refused because its signature expired. Try again."},
      {"502 html", 502, "<html><body>Bad gateway</body></html>", "http",
       "Tavrin's share service is having trouble (HTTP 502). Try again in a few minutes."},
      {"404 empty", 404, "", "http", "Tavrin's share service refused the request (HTTP 404)."},
      {"top-level array", 500, "[1]", "http",
       "Tavrin's share service is having trouble (HTTP 500). Try again in a few minutes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShareError error = parse_error(c.status, c.body);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.missing, c.missing);
    EXPECT_EQ(error.current_version, c.current_version);
    EXPECT_EQ(error.retry_after_seconds, c.retry_after);
  }
}

// What the service says reaches the producer as one short line, and only an identifier is taken
// as a code the interface acts on.
TEST(ShareErrorTest, OutsideCodeAndMessageAreCleanedAndBounded) {
  // The sentence for status 400 when the service's own words can't be used.
  const std::string refused = "Tavrin's share service refused the request (HTTP 400).";
  struct Case {
    const char* name;
    nlohmann::json body;
    std::string code;
    std::string message;
  };
  // Far over the limit, to show that a huge message is cut and not rejected.
  const std::string long_message(100'000, 'x');
  // A bad code costs the message too: 65 characters give "http" and the fallback sentence, though
  // "m" was fine. A message that cleans down to nothing costs only itself, and the code "e" stays.
  // Breaks, controls and spaces collapse into one space, while invisible characters vanish without
  // one, so Pay and pal join up. The ellipsis takes three bytes, so at most MAX_MESSAGE_BYTES - 3
  // come before it. After MAX_MESSAGE_BYTES - 4 bytes a two-byte é would pass that mark, so the
  // cut falls before it and no character is split.
  const std::vector<Case> cases = {
      {"line breaks in the code", {{"error", "bad\r\nSet-Cookie: x"}, {"message", "m"}}, "http", refused},
      {"a code of a page", {{"error", std::string(65, 'c')}, {"message", "m"}}, "http", refused},
      {"the longest code", {{"error", std::string(64, 'c')}, {"message", "m"}}, std::string(64, 'c'), "m"},
      {"an empty code", {{"error", ""}, {"message", "m"}}, "http", refused},
      {"breaks and controls in the message",
       nlohmann::json::parse(
           R"({"error":"e","message":"\r\nFirst\r\n\r\nsecond\tthird\u0000\u2028 \u202Eyes\u0085 "})"),
       "e", "First second third yes"},
      {"only controls", nlohmann::json::parse(R"({"error":"e","message":"\n\u0007"})"), "e", refused},
      {"format and direction characters are removed, not spaced",
       nlohmann::json::parse(
           R"({"error":"e","message":"Pay\u200Bpal\u200E \u200Fnow\u061C\uFEFF\u2066ok\u2069\u00AD\u202A!"})"),
       "e", "Paypal nowok!"},
      {"only format characters", nlohmann::json::parse(R"({"error":"e","message":"\u200B\uFEFF"})"), "e", refused},
      {"zero-width and blank-looking fillers are removed",
       nlohmann::json::parse(
           R"({"error":"e","message":"Pay\u200Cpal\u200D\u2060\u180E \u3164\u115F\u1160\uFFA0\u2800now\u034F!\uFE0F"})"),
       "e", "Paypal now!"},
      {"only fillers", nlohmann::json::parse(R"({"error":"e","message":"\u3164 \u2800\u00A0\u3000"})"), "e",
       refused},
      {"other spaces become one space, printable text stays",
       nlohmann::json::parse(R"({"error":"e","message":"a\u00A0\u2003\u3000b \u00e9\u4e2d\ud83c\udfb9"})"), "e",
       "a b \u00e9\u4e2d\U0001F3B9"},
      {"a huge message", {{"error", "e"}, {"message", long_message}}, "e",
       std::string(MAX_MESSAGE_BYTES - 3, 'x') + "\u2026"},
      {"cut before a character that would not fit",
       {{"error", "e"}, {"message", std::string(MAX_MESSAGE_BYTES - 4, 'x') + "\u00e9\u00e9"}}, "e",
       std::string(MAX_MESSAGE_BYTES - 4, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // dump() turns the case back into JSON text, so awkward characters arrive escaped or as UTF-8,
    // just as in a reply.
    ShareError error = parse_error(400, c.body.dump());
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    // Counted in bytes, not characters, and including the ellipsis.
    EXPECT_LE(error.message.size(), MAX_MESSAGE_BYTES);
  }
}

// Only what names a file as the service does, a SHA-256 digest, is kept, and no more of them than
// a shared release could lack.
TEST(ShareErrorTest, MissingKeepsOnlyDigestsUpToItsBound) {
  // Between the two good digests stand a path with a line break, capitals, one character too few,
  // one too many, and the right length with a "g", which is no hex digit. The good ones keep their
  // order.
  nlohmann::json odd = {D1, "../../etc/passwd\r\nX: 1", std::string(64, 'A'), std::string(63, 'a'),
                        std::string(65, 'a'), std::string(63, 'a') + "g", D2};
  auto error = parse_error(409, nlohmann::json{{"error", "blobs_missing"}, {"message", "m"}, {"missing", odd}}.dump());
  EXPECT_EQ(error.missing, (std::vector<std::string>{D1, D2}));

  // Exactly at the bound everything is kept; one more is dropped without an error.
  for (size_t count : {MAX_MISSING_DIGESTS, MAX_MISSING_DIGESTS + 1}) {
    SCOPED_TRACE(count);
    nlohmann::json many = nlohmann::json::array();
    // The same two digests alternate, so repeats are neither merged nor refused, and each counts
    // towards the bound.
    for (size_t i = 0; i < count; ++i) many.push_back(i % 2 ? D1 : D2);
    error = parse_error(409, nlohmann::json{{"error", "blobs_missing"}, {"message", "m"}, {"missing", many}}.dump());
    EXPECT_EQ(error.missing.size(), MAX_MISSING_DIGESTS);
  }
}

TEST(ShareErrorTest, JsonFormKeepsKeyOrderAndOmitsAnEmptyMissingList) {
  ShareError missing = parse_error(409, R"({"error":"blobs_missing","message":"m","missing":[")" + D1 + R"(",5,")" +
                                            D2 + R"("]})");
  // The list stands between message and currentVersion when it has entries. The 5 is already gone,
  // having been dropped on reading.
  EXPECT_EQ(to_json_text(missing), R"({"status":409,"code":"blobs_missing","message":"m","missing":[")" + D1 +
                                       R"(",")" + D2 + R"("],"currentVersion":null,"retryAfterSeconds":null})");
  ShareError stale = parse_error(409, R"({"error":"stale_version","message":"m","currentVersion":3,"retryAfterSeconds":4})");
  // With nothing missing the key is left out altogether, whereas an unset version or delay is
  // written as null, as in the next check.
  EXPECT_EQ(to_json_text(stale),
            R"({"status":409,"code":"stale_version","message":"m","currentVersion":3,"retryAfterSeconds":4})");
  EXPECT_EQ(to_json_text(ShareError::local("Nope.")),
            R"({"status":0,"code":"local","message":"Nope.","currentVersion":null,"retryAfterSeconds":null})");
}

TEST(ShareErrorTest, TransportFailuresNameWhatHappened) {
  // The three kinds of failure differ in their message, which tells the producer what to do next.
  EXPECT_EQ(ShareError::network(TransportFailure::TimedOut).message,
            "The upload took too long and was stopped. Check your connection, then try again.");
  EXPECT_EQ(ShareError::network(TransportFailure::Unreachable).message,
            "Couldn't reach Tavrin's share service. Check your internet connection, then try again.");
  EXPECT_EQ(ShareError::network(TransportFailure::Dropped).message,
            "The connection to Tavrin's share service dropped. Try again.");
  EXPECT_EQ(ShareError::network(TransportFailure::Dropped).code, "network");
  // A cancel has a code of its own rather than "network" or "local", so it can be told apart from
  // a failure.
  EXPECT_EQ(ShareError::cancelled(), ShareError::with_code(0, "cancelled", "Sharing was cancelled."));
}

}  // namespace
}  // namespace tavrin::share_client
