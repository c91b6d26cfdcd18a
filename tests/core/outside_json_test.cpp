/*
 * Holds the JSON reader for outside text, and the writer beside it, to the behaviour of
 * nlohmann::json. Depth is measured on the raw text first, and refusals must name their cause. One
 * shared list of awkward texts, extended with the lines of the scenario fixtures, then feeds two
 * comparisons: reading must give the same value or the same refusal as the library, and writing
 * must give the same bytes as its dump. A strict comparison helper backs the reading test, since
 * the library's own equality is too lenient.
 */
#include "core/outside_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/json_text.hpp"

namespace tavrin::outside_json {
namespace {

// Gives depth openers followed by depth closers. With braces the result is balanced but not valid
// JSON, since an object needs keys.
std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(OutsideJson, DepthIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    bool too_deep;
  };
  // The limit of 256 counts objects and arrays together: an object around 255 arrays is at the
  // limit, around 256 it is past it.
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
  // The failure message shows the first 40 bytes, as some texts run to 100,000.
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
    // The reason is searched for within the message, which may hold more, such as a position.
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
    // The same text through the other entry point gives a discarded value in place of an error.
    EXPECT_TRUE(parse_or_discarded(c.text).is_discarded());
  }
  EXPECT_EQ(parse(R"({"a":[1,{"b":null}]})").value(), nlohmann::json::parse(R"({"a":[1,{"b":null}]})"));
}


// Texts a parser could read otherwise than the JSON library does: repeated keys, signed zeros,
// integers at and past the 64-bit edges, escapes, surrogates, broken texts; and every line the
// capture scenarios send.
std::vector<std::string> tricky_texts() {
  std::vector<std::string> texts = {
      R"({"a":1,"a":2})", R"({"n":-0})", R"({"n":-0.0})", R"({"n":0,"m":-0.5})", R"({"n":18446744073709551615})",
      R"({"n":18446744073709551616})", R"({"n":9223372036854775807})", R"({"n":9223372036854775808})",
      R"({"n":-9223372036854775808})", R"({"n":-9223372036854775809})", R"({"n":1e400})", R"({"n":1.5e-7,"m":1E2})",
      R"({"n":2.0,"m":100,"k":-5,"j":0.1})", R"({"s":"\ud83d\ude00"})", R"({"s":"\ud800"})", R"({"s":"\udc00"})",
      R"({"s":"a\u0000b\n\"q\"\\"})", "{\"s\":\"caf\xc3\xa9\"}", "{\"s\":\"\xff\"}", "{\"s\":\"a\tb\"}",
      R"([1,[2,[3,{"x":[]}]]])", R"({"t":true,"f":false,"z":null})", "{}", "[]", R"("text")", "12", " {\"a\":1} ",
      R"({"a":1}x)", R"({"a":})", R"({"a":01})", R"({"a":.5})", R"({"a":1.})", R"({"a":NaN})", "{\"a\":1,}", "",
      R"({"payload":"{\"tempo\":120}","k":{"b":2,"a":1}})", nested(256), nested(40, '{', '}')};
  // The macro must be a string literal, because it is joined to "/scenarios" at compile time. The
  // iterator throws if that folder does not exist.
  for (const auto& entry : std::filesystem::directory_iterator(TAVRIN_FIXTURES_DIR "/scenarios")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) texts.push_back(line);
  }
  return texts;
}

// Same kinds and values all the way down (the library's == takes 1 and 1u, 0 and -0 as equal).
bool same(const nlohmann::json& a, const nlohmann::json& b) {
  // Signed integer, unsigned integer and float are separate types in the library, so a 1 read as
  // the wrong kind fails here.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // The library keeps object keys sorted by default, so walking both objects in step pairs equal
    // keys whatever their order in the text.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
      if (x.key() != y.key() || !same(*x, *y)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  // 0.0 == -0.0 holds for floats, so the sign bit is compared as well.
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

TEST(OutsideJson, ReadsEveryTextAsTheJsonLibraryReadsIt) {
  for (const auto& text : tricky_texts()) {
    // Texts past the depth limit are left out because the library has no such limit and would
    // accept them.
    if (nested_too_deep(text)) continue;
    auto ours = parse(text);
    std::optional<nlohmann::json> library;
    std::string refusal;
    // The base exception type is caught because refusals come in several kinds: a syntax fault is
    // a parse_error, while 1e400 is an out_of_range.
    try {
      library = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
      refusal = error.what();
    }
    // Both must accept or both refuse; after a refusal, our message must contain the library's
    // own.
    ASSERT_EQ(ours.has_value(), library.has_value()) << text;
    if (ours)
      EXPECT_TRUE(same(*ours, *library)) << text << " -> " << ours->dump() << " against " << library->dump();
    else
      EXPECT_NE(ours.error().find(refusal), std::string::npos) << text << ": " << ours.error();
  }
}

TEST(JsonText, WritesAValueAsTheLibraryDumpsIt) {
  std::vector<nlohmann::json> values;
  for (const auto& text : tricky_texts())
    if (auto parsed = parse(text)) values.push_back(std::move(*parsed));
  // Texts the library holds that no parse gives: broken UTF-8, every control character, DEL.
  std::string controls;
  // Appending one character at a time keeps the NUL at the start, which would end a C string.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // The literal is split before the b because a hex escape takes every hex digit that follows, and
  // b is one. The \xc3 at the end starts a sequence that is never finished.
  values.push_back({{"broken", "a\xff\xfe" "b\xc3"}, {"controls", controls + "\x7f"}, {"mixed", "caf\xc3\xa9 \"x\""}});
  values.push_back({{"floats", {0.0, -0.0, 1e-5, 1e21, 123456789.125, -2.5}}, {"ints", {-1, 0, 1u}}});
  for (const auto& value : values) {
    std::string ours;
    schema_projection::json_text::append_value(ours, value);
    // Indent -1 means compact output, and false leaves non-ASCII characters unescaped. The replace
    // handler is needed for the broken texts, since the default one throws on invalid UTF-8.
    EXPECT_EQ(ours, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace tavrin::outside_json
