/*
 * Checks three text readers: read_set_xml, which unpacks a gzip-compressed Live Set into XML,
 * attribute_after, which finds a tag's Value within a window of that text, and json_string_field,
 * which pulls one string out of JSON. Small files written to a temporary folder pin down exact
 * error texts and odd bytes, and a run over real sets is skipped when that data is absent. The two
 * search functions work on plain strings and report a miss as no value.
 */
#include "sets/als_presets.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "sets/gzip_file.hpp"
#include "sets/gzip_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::als_presets {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Directory iteration has no fixed order, so the paths are sorted to make runs repeatable.
std::vector<fs::path> real_sets() {
  std::vector<fs::path> sets;
  for (const auto& entry : fs::recursive_directory_iterator(tavrin::test::real_testdata())) {
    auto ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".als" || ext == ".ALS")) sets.push_back(entry.path());
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}

// An empty file yields an empty head and so counts as not gzip.
bool starts_with_gzip_magic(const fs::path& path) {
  std::string head = test::read_file(path).substr(0, 2);
  return head == "\x1f\x8b";
}

TEST(ReadSetXml, EveryRealSetGivesItsXmlOrAClearError) {
  SKIP_WITHOUT_REAL_TESTDATA();
  auto sets = real_sets();
  ASSERT_GE(sets.size(), 20u);
  size_t read = 0;
  for (const auto& path : sets) {
    SCOPED_TRACE(path.string());
    auto xml = read_set_xml(path.string());
    // The first two bytes decide which outcome is expected, so each file must either unpack or
    // fail with a message naming its path.
    if (starts_with_gzip_magic(path)) {
      ASSERT_TRUE(xml.has_value()) << xml.error();
      EXPECT_TRUE(xml->view().starts_with("<?xml")) << xml->view().substr(0, 40);
      EXPECT_NE(xml->view().find("<Ableton"), std::string::npos);
      ++read;
    } else {
      // Plain XML under the set name, the empty file and the junk file.
      ASSERT_FALSE(xml.has_value());
      EXPECT_TRUE(xml.error().starts_with("cannot read " + path.string() + ": ")) << xml.error();
    }
  }
  // Counts successful reads separately, because 20 files found would prove little if most took the
  // error branch.
  EXPECT_GE(read, 20u);
}

TEST(ReadSetXml, FailuresNameTheFileAndTheCause) {
  TempDir dir;
  test::write_file(dir / "plain.als", "<?xml version=\"1.0\"?><Ableton/>");
  test::write_file(dir / "empty.als", "");
  test::write_file(dir / "lfs.als",
                   "version https://git-lfs.github.com/spec/v1\noid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n");
  std::string gz_text = "<Ableton/>";
  test::write_gzip(dir / "truncated.als", std::string(100000, 'x'));
  auto whole = test::read_file(dir / "truncated.als");
  // Half of the compressed bytes are kept, so the stream stops before its end.
  test::write_file(dir / "truncated.als", whole.substr(0, whole.size() / 2));
  test::write_gzip(dir / "badcrc.als", gz_text);
  auto crc = test::read_file(dir / "badcrc.als");
  // A gzip file ends with a four-byte CRC and a four-byte length, so the sixth byte from the end
  // belongs to the CRC. XOR with a non-zero value is sure to change it.
  crc[crc.size() - 6] ^= 0x55;
  test::write_file(dir / "badcrc.als", crc);

  struct Case {
    const char* name;
    const char* detail;
  } cases[] = {
      {"plain.als", "not a saved Live Set (Live saves sets gzip-compressed, and this file is not)"},
      {"empty.als", als::CUT_SHORT_TEXT},
      {"lfs.als", "not a saved Live Set but a Git LFS pointer; fetch the real file with git lfs pull"},
      {"truncated.als", als::CUT_SHORT_TEXT},
      {"badcrc.als", als::DAMAGED_TEXT},
  };
  for (const auto& c : cases) {
    std::string path = (dir / c.name).string();
    auto xml = read_set_xml(path);
    ASSERT_FALSE(xml.has_value()) << c.name;
    EXPECT_EQ(xml.error(), "cannot read " + path + ": " + c.detail);
  }

  std::string missing = (dir / "missing.als").string();
  auto gone = read_set_xml(missing);
  ASSERT_FALSE(gone.has_value());
  // A file that cannot be opened gets "cannot open" and the system's reason, not the "cannot read"
  // used for bad content.
  EXPECT_EQ(gone.error(), "cannot open " + missing + ": No such file or directory (os error 2)");
}

TEST(ReadSetXml, InvalidUtf8BecomesReplacementCharacters) {
  TempDir dir;
  test::write_gzip(dir / "set.als", std::string("<a n=\"x\xff\xfey\xe2\x82\"/>\xf0\x9f\x8e\xb5"));
  auto xml = read_set_xml((dir / "set.als").string());
  ASSERT_TRUE(xml.has_value());
  // Three replacements are expected: one each for the bytes ff and fe, and a single one for the
  // cut-off pair e2 82. The complete four-byte character at the end passes through unchanged.
  EXPECT_EQ(xml->view(), "<a n=\"x\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBD\"/>\xf0\x9f\x8e\xb5");
}

TEST(ReadSetXml, OnlyTheFirstGzipMemberIsRead) {
  TempDir dir;
  test::write_gzip(dir / "a.gz", "first");
  test::write_gzip(dir / "b.gz", "second");
  // Joined gzip members are legal and many tools would unpack both; here the result ends after
  // "first".
  test::write_file(dir / "set.als", test::read_file(dir / "a.gz") + test::read_file(dir / "b.gz"));
  EXPECT_EQ(read_set_xml((dir / "set.als").string()).value().view(), "first");
}

TEST(AttributeAfter, FindsTheFirstNonEmptyValueInsideTheWindow) {
  std::string text = R"(<Track><Name Value=""/><Name Value="Bass &amp; Keys"/><Other Value="x"/></Track>)";
  EXPECT_EQ(attribute_after(text, 0, "Name", 8192), "Bass & Keys");
  // Only the empty tag inside the window.
  size_t second = text.find("<Name Value=\"Bass");
  // The window is as long as the offset of the second Name tag, so it stops just before it and
  // leaves only the empty value.
  EXPECT_EQ(attribute_after(text, 0, "Name", second), std::nullopt);
  // Starting one past the "<" means the tag no longer matches, and there is no later Name tag.
  EXPECT_EQ(attribute_after(text, second + 1, "Name", 8192), std::nullopt);
  EXPECT_EQ(attribute_after(text, text.size() + 1, "Name", 10), std::nullopt);
}

TEST(AttributeAfter, DecodesEachReferenceOnce) {
  struct Case {
    std::string value, expected;
  } cases[] = {
      {"Rock&amp;Roll", "Rock&Roll"},
      {"a&amp;lt;b", "a&lt;b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#65;&unknown;", "&#65;&unknown;"},
  };
  // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<". Numeric
  // and unknown references stay as written.
  for (const auto& c : cases)
    EXPECT_EQ(attribute_after("<N Value=\"" + c.value + "\"/>", 0, "N", 100), c.expected) << c.value;
}

TEST(AttributeAfter, ExactNeedleOnlyAndCharacterBoundaries) {
  // The tag must read exactly <N Value=" with double quotes, nothing between name and Value, and a
  // closing quote later on.
  EXPECT_EQ(attribute_after("<N Value='a'/>", 0, "N", 100), std::nullopt);
  EXPECT_EQ(attribute_after("<N Id=\"1\" Value=\"a\"/>", 0, "N", 100), std::nullopt);
  EXPECT_EQ(attribute_after("<N Value=\"unterminated", 0, "N", 100), std::nullopt);
  // "é" takes bytes 0 and 1, so the tag begins at offset 2.
  std::string text = "\xC3\xA9<N Value=\"v\"/>";
  EXPECT_EQ(attribute_after(text, 1, "N", 100), std::nullopt);  // inside "é"
  EXPECT_EQ(attribute_after(text, 2, "N", 100), "v");
  EXPECT_EQ(attribute_after(text, 0, "N", 1), std::nullopt);  // window ends inside "é"
}

TEST(JsonStringField, ReadsTheFirstOccurrenceOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"name" : "Lead"})", "Lead"},
      {"{\"name\"\xC2\xA0:\t\"Lead\"}", "Lead"},
      {R"({"name": 3, "x": {"name": "Late"}})", std::nullopt},
      {R"({"name": "say \"hi\" \\ \/ \n \u00e9"})", "say \"hi\" \\ / \n u00e9"},
      {R"({"name": "open)", std::nullopt},
      {R"({"name": "ends in \)", std::nullopt},
      {R"({"other": "x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_field(c.text, "name"), c.expected) << c.text;
}

}  // namespace
}  // namespace tavrin::als_presets
