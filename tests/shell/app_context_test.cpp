/*
 * Checks the application context that start-up assembles from an asset table. Version texts go
 * through parse_version, whole contexts come from build_app_context, and the two content policies
 * are compared with each other. The contexts are built once from the program's own embedded table,
 * to pin the fixed configuration, and once from a small fake table, to show that the assets come
 * from the table passed in.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include "shell/fake_asset_table.hpp"

namespace tavrin::config {
namespace {

// Accepted texts must split into their five parts and come back unchanged from text(). For example
// "1.2.0-beta.1+exp.5" gives 1, 2, 0, "beta.1" and "exp.5". Refusals cover a wrong number of
// parts, a leading zero, a letter, an empty pre-release and an empty build identifier.
TEST(AppContext, VersionTextsParseAsSemanticVersions) {
  struct Case {
    std::string_view text;
    bool valid;
    uint64_t major, minor, patch;
    std::string_view pre_release, build;
  };
  const Case cases[] = {
      {"1.1.1", true, 1, 1, 1, "", ""},
      {"0.0.0", true, 0, 0, 0, "", ""},
      {"1.2.0-beta.1+exp.5", true, 1, 2, 0, "beta.1", "exp.5"},
      {"1.1", false}, {"1.1.1.1", false}, {"01.1.1", false}, {"", false},
      {"1.x.1", false}, {"1.1.1-", false}, {"1.1.1+a..b", false},
  };
  for (const auto& c : cases) {
    auto version = parse_version(c.text);
    ASSERT_EQ(version.has_value(), c.valid) << c.text;
    // Rejected rows name just a text and false; their other fields are zero or empty, and there is
    // no parsed version to compare them with.
    if (!c.valid) continue;
    EXPECT_EQ(version->major, c.major) << c.text;
    EXPECT_EQ(version->minor, c.minor) << c.text;
    EXPECT_EQ(version->patch, c.patch) << c.text;
    EXPECT_EQ(version->pre_release, c.pre_release) << c.text;
    EXPECT_EQ(version->build, c.build) << c.text;
    EXPECT_EQ(version->text(), c.text);
  }
}

TEST(AppContext, TwoBuildsAreEqualAndCarryTheFixedConfiguration) {
  auto first = build_app_context(shell::embedded_assets());
  auto second = build_app_context(shell::embedded_assets());
  // The lines below dereference both results, so a failed build has to end the test here.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->config, second->config);
  EXPECT_EQ(first->package, second->package);
  EXPECT_EQ(first->authority, second->authority);
  EXPECT_EQ(first->default_window_icon, second->default_window_icon);

  const AppContext& context = *first;
  EXPECT_EQ(context.package.name, "Tavrin");
  EXPECT_EQ(context.package.version.text(), "1.1.1");
  EXPECT_EQ(context.package.authors, "you");
  EXPECT_EQ(context.package.description, "Session memory for Ableton Live");
  EXPECT_EQ(context.package.package_name, "tavrin-studio");
  EXPECT_EQ(context.config.identifier, "com.vantor.tavrin-studio");
  EXPECT_EQ(context.config.window.width, 1280);
  EXPECT_EQ(context.config.window.min_height, 600);
  EXPECT_FALSE(context.config.window.center);
  EXPECT_FALSE(context.config.window.drag_drop_enabled);
  EXPECT_EQ(context.config.updater.endpoints.size(), 1u);
  EXPECT_EQ(context.config.updater.windows_install_mode, "passive");
  EXPECT_FALSE(context.app_icon || context.tray_icon);
  EXPECT_TRUE(context.interface_scripts.empty());
  EXPECT_EQ(context.authority.permissions().allowed.size(), 113u);

  // The 32×32 icon, RGBA, with transparent corners.
  const RgbaIcon& icon = context.default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // Four bytes a pixel: 32 × 32 × 4 = 4096. The corners are pixels 0, 31, 992 and 1023, and alpha
  // is the fourth byte, so the last corner reads byte 1023 × 4 + 3 = 4095.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (size_t corner : {size_t(0), size_t(31), size_t(31 * 32), size_t(32 * 32 - 1)})
    EXPECT_EQ(icon.rgba[corner * 4 + 3], 0) << corner;
}

TEST(AppContext, BothPoliciesHaveElevenDirectivesAndDifferOnlyWhereDevelopmentNeedsIt) {
  const Policy production = production_policy();
  const Policy development = development_policy();
  ASSERT_EQ(production.size(), 11u);
  ASSERT_EQ(development.size(), 11u);
  // Pairing by index makes the order of the directives part of the check, and the equal sizes
  // asserted above keep development[i] in range.
  for (size_t i = 0; i < production.size(); ++i) {
    const auto& [name, sources] = development[i];
    EXPECT_EQ(name, production[i].first);
    if (name == "connect-src")
      EXPECT_EQ(sources, "'self' tavrin: ws://localhost:1420 ws://localhost:1421");
    else if (name == "script-src")
      EXPECT_EQ(sources, "'self' 'unsafe-inline'");
    else
      EXPECT_EQ(sources, production[i].second) << name;
  }
}

TEST(AppContext, ServesExactlyTheTableItWasGiven) {
  test::FakeTable table;
  table.add("/index.html", "<p>other</p>", "'sha256-X='");
  table.add("/assets/a.js", "let a = 1;");
  auto context = build_app_context(table.entries);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->assets->get("/index.html"), "<p>other</p>");
  EXPECT_EQ(context->assets->get("/assets/a.js"), "let a = 1;");
  EXPECT_FALSE(context->assets->get("/assets/missing.js"));
  auto all = context->assets->all();
  // The order matters too: "/index.html" is expected first although "/assets/a.js" would sort
  // before it.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, "/index.html");
  EXPECT_EQ(all[1].first, "/assets/a.js");
  EXPECT_EQ(context->assets->csp_hashes("/index.html"), std::vector<std::string>{"'sha256-X='"});
  EXPECT_TRUE(context->assets->csp_hashes("/assets/a.js").empty());
}

}  // namespace
}  // namespace tavrin::config
