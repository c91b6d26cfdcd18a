#include "shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

#include "shell/app_context.hpp"

namespace tavrin::shell {
namespace {

// A small table built the way the build step builds the real one.
struct FakeTable {
  std::deque<std::string> packed;
  std::vector<EmbeddedAsset> entries;

  void add(std::string_view path, const std::string& plain) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    packed.push_back(out);
    entries.push_back({path, reinterpret_cast<const unsigned char*>(packed.back().data()), size, plain.size()});
  }
};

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

  auto page = serve_asset(index, "/", "http://127.0.0.1:4242");
  EXPECT_EQ(page.body, "<html>index</html>");
  ASSERT_TRUE(page.policy);
  EXPECT_NE(page.policy->find("connect-src 'self' tavrin: http://127.0.0.1:4242;"), std::string::npos) << *page.policy;
  // style-src reaches the page exactly as configured, and no hash loosens script-src.
  EXPECT_NE(page.policy->find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(page.policy->find("script-src 'self';"), std::string::npos);
  EXPECT_EQ(page.policy->find("ipc"), std::string::npos);
}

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

TEST(AppContext, VersionAndPolicyAreBuiltFromConstants) {
  auto context = config::build_app_context();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->version.text(), std::string(config::VERSION_TEXT));
  EXPECT_EQ(context->window.width, 1280);
  EXPECT_EQ(context->window.min_height, 600);
  EXPECT_EQ(config::production_policy().size(), 11u);

  for (std::string_view good : {"1.1.1", "0.0.0", "1.2.3-beta.1+build.5"}) EXPECT_TRUE(config::parse_version(good)) << good;
  for (std::string_view bad : {"", "1.1", "1.1.1.1", "01.1.1", "1.x.1", "1.1.1-", "1.1.1+a..b"})
    EXPECT_FALSE(config::parse_version(bad)) << bad;
}

}  // namespace
}  // namespace tavrin::shell
