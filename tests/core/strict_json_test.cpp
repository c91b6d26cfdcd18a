// Strict JSON parsing: a key given twice anywhere refuses the text, and so does nesting past the
// limit; everything else reads as the usual parse does.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/strict_json.hpp"

namespace tavrin {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJson, RefusesRepeatedKeysAndDeepNestingOnly) {
  const std::pair<std::string, std::string> refused[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"note":{"id":"x","body":"","id":"y"}})", "duplicate field `id`"},
      {R"([{"k":1},{"k":2,"k":3}])", "duplicate field `k`"},
      {nested(strict_json::MAX_DEPTH + 1), "nested deeper than 256 levels"},
  };
  for (const auto& [text, error] : refused) {
    auto parsed = strict_json::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error);
  }
  EXPECT_FALSE(strict_json::parse("{\"a\":"));

  const std::string accepted[] = {R"({"a":{"k":1},"b":{"k":2}})", R"([{"k":1},{"k":2}])", nested(256)};
  for (const auto& text : accepted) {
    auto parsed = strict_json::parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, nlohmann::json::parse(text));
  }
}

}  // namespace
}  // namespace tavrin
