/*
 * Covers how a request path becomes a served page or script. AssetIndex is built over a table and
 * resolves the path to an entry; serve_asset turns that into status, body, content type and, for
 * pages, a content policy. The policy depends on the page's script hashes and on the origin passed
 * by the caller, so the tests search its text for whole directives. Most tables are fakes, but one
 * test inflates the program's own.
 */
#include "shell/asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "shell/app_context.hpp"
#include "shell/fake_asset_table.hpp"

namespace tavrin::shell {
namespace {

using test::FakeTable;

// An exact path wins, and "/about/" loses its slash and then finds "/about.html". Whatever still
// has no match gets the index page, even a script path such as "/assets/gone.js", so resolve is
// never null here.
TEST(AssetTable, LookupDropsTrailingSlashTriesHtmlThenFallsBackToIndex) {
  FakeTable table;
  table.add("/index.html", "<html>index</html>");
  table.add("/about.html", "<html>about</html>");
  table.add("/assets/index-AbC_12-x.js", "console.log(1)");
  AssetIndex index(table.entries);
  struct Case {
    std::string_view request, served;
  } cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-AbC_12-x.js", "/assets/index-AbC_12-x.js"},
      {"/assets/index-AbC_12-x.js/", "/assets/index-AbC_12-x.js"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/missing", "/index.html"},
      {"/assets/gone.js", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* found = index.resolve(c.request);
    ASSERT_NE(found, nullptr) << c.request;
    EXPECT_EQ(found->path, c.served) << c.request;
  }
}

TEST(AssetTable, ServesInflatedBytesAndPutsThePolicyOnPagesOnly) {
  FakeTable table;
  std::string script(100000, 'x');
  table.add("/index.html", "<html>index</html>");
  table.add("/assets/main-12345678.js", script);
  AssetIndex index(table.entries);

  auto js = serve_asset(index, "/assets/main-12345678.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, script);
  EXPECT_EQ(js.content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(js.policy);

  // The third argument is an origin that the page may connect to; it is expected at the end of
  // connect-src, after the configured sources.
  auto page = serve_asset(index, "/", "http://127.0.0.1:4242");
  EXPECT_EQ(page.body, "<html>index</html>");
  ASSERT_TRUE(page.policy);
  EXPECT_NE(page.policy->find("connect-src 'self' tavrin: http://127.0.0.1:4242;"), std::string::npos) << *page.policy;
  // style-src reaches the page exactly as configured, and no hash loosens script-src.
  EXPECT_NE(page.policy->find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  // The semicolon in the searched text proves that nothing follows 'self' in this directive.
  EXPECT_NE(page.policy->find("script-src 'self';"), std::string::npos);
  EXPECT_EQ(page.policy->find("ipc"), std::string::npos);
}

// With no entries even the index fallback has nothing to return, so a built-in page answers, still
// with status 200 and a policy.
TEST(AssetTable, AnEmptyTableServesThePageSayingTheInterfaceWasNotBuilt) {
  AssetIndex index(std::span<const EmbeddedAsset>{});
  auto page = serve_asset(index, "/anything");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("The interface was not built"), std::string::npos);
  EXPECT_TRUE(page.policy);
}

TEST(AssetTable, TheProgramsOwnTableInflatesEveryFile) {
  for (const auto& asset : embedded_assets()) {
    auto plain = inflate(asset);
    ASSERT_TRUE(plain) << asset.path;
    EXPECT_EQ(plain->size(), asset.plain_size);
  }
}

TEST(AssetTable, APagesOwnScriptHashesJoinScriptSrcAndNeverStyleSrc) {
  FakeTable table;
  table.add("/index.html", "<html><script>boot()</script></html>", "'sha256-AAA=' 'sha256-BBB='");
  AssetIndex index(table.entries);
  auto page = serve_asset(index, "/");
  ASSERT_TRUE(page.policy);
  // Both hashes arrive in one space-separated string and must follow 'self' in the same order.
  EXPECT_NE(page.policy->find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=';"), std::string::npos) << *page.policy;
  EXPECT_NE(page.policy->find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  // Semicolons stand between directives and not after the last, so eleven directives give ten.
  EXPECT_EQ(std::count(page.policy->begin(), page.policy->end(), ';'), 10);  // eleven directives
}

}  // namespace
}  // namespace tavrin::shell
