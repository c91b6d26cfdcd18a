/*
 * Checks how an address, an id and a stored token are made ready for share requests. The helpers
 * are called directly, with no server: the address and id tests compare text, the token test uses
 * a folder in a temporary directory, and lambdas stand in for reading and issuing a token.
 */
#include "sharing/share_http.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sharing/share_token.hpp"
#include "support/test_support.hpp"

namespace tavrin::share_client {
namespace {

TEST(ShareHttpTest, OnlyHttpsOrExactLoopbackHostsAreUsable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  https://share.example.com/ ", "https://share.example.com"},
      {"https://share.example.com///", "https://share.example.com"},
      {"http://127.0.0.1:47811/", "http://127.0.0.1:47811"},
      {"http://localhost", "http://localhost"},
      {"http://localhost/api", "http://localhost/api"},
      {"http://localhost.evil.example", std::nullopt},
      {"http://127.0.0.1.evil.example:80", std::nullopt},
      {"http://localhost@evil.example", std::nullopt},
      {"http://localhost:80@evil.example", std::nullopt},
      {"http://share.example.com", std::nullopt},
      {"ftp://share.example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, usable] : cases) EXPECT_EQ(usable_base(address), usable) << address;
}

TEST(ShareHttpTest, IdsAreOneSafeSegment) {
  EXPECT_EQ(path_segment("AZaz09-_~"), "AZaz09-_~");
  // Dots are escaped although URLs allow them, so an id of ".." cannot become a step to the parent
  // folder.
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  EXPECT_EQ(path_segment("a/b\\c d"), "a%2Fb%5Cc%20d");
  EXPECT_EQ(path_segment("é"), "%C3%A9");
}

TEST(ShareHttpTest, TheTokenFileIsPrivateTrimmedAndForgettable) {
  test::TempDir dir;
  auto folder = dir / "data";
  EXPECT_EQ(read_token(folder), std::nullopt);
  ASSERT_TRUE(write_token(folder, "tok"));
  struct stat info{};
  ASSERT_EQ(::stat((folder / TOKEN_FILE).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_file(folder / TOKEN_FILE), "tok");
  EXPECT_EQ(read_token(folder), "tok");
  test::write_file(folder / TOKEN_FILE, "tok2\n");
  EXPECT_EQ(read_token(folder), "tok2");
  test::write_file(folder / TOKEN_FILE, " \t\n");
  EXPECT_EQ(read_token(folder), std::nullopt);
  clear_token(folder);
  // Clearing twice must work, and the loop below fails on any file left in the folder.
  clear_token(folder);
  EXPECT_FALSE(std::filesystem::exists(folder / TOKEN_FILE));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) ADD_FAILURE() << entry.path();

  // Expecting "new1" from the second call also proves that the first, which had a token, never ran
  // issue.
  int calls = 0;
  auto issue = [&]() -> std::expected<std::string, ShareError> { return "new" + std::to_string(++calls); };
  EXPECT_EQ(token_or_issue([] { return std::optional<std::string>("kept"); }, issue), "kept");
  EXPECT_EQ(token_or_issue([] { return std::optional<std::string>(); }, issue), "new1");
}

}  // namespace
}  // namespace tavrin::share_client
