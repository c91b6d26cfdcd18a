#include "core/outside_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrin::outside_json {
namespace {

std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(OutsideJson, DepthIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool too_deep;
  };
  const std::vector<Case> cases = {
      {nested(256), false},
      {nested(257), true},
      {"{\"a\":" + nested(255) + "}", false},
      {"{\"a\":" + nested(256) + "}", true},
      {"\"" + nested(1000) + "\"", false},                    // brackets inside a string
      {"[\"\\\"" + std::string(300, '[') + "\"]", false},     // an escaped quote does not end the string
      {std::string(300, ']') + nested(256), false},           // stray closers never go below zero
      {std::string(100'000, '['), true},
  };
  for (const auto& c : cases) EXPECT_EQ(nested_too_deep(c.text), c.too_deep) << c.text.substr(0, 40);
}

TEST(OutsideJson, RefusalsNameTheCause) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {nested(100'000), "nested deeper than 256 levels"},
      {R"({"value":1e400})", "a number is out of range"},
      {"{\"x\":\"\xff\"}", "UTF-8"},
      {"{", "parse error"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.text.substr(0, 40);
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
    EXPECT_TRUE(parse_or_discarded(c.text).is_discarded());
  }
  EXPECT_EQ(parse(R"({"a":[1,{"b":null}]})").value(), nlohmann::json::parse(R"({"a":[1,{"b":null}]})"));
}

}  // namespace
}  // namespace tavrin::outside_json
