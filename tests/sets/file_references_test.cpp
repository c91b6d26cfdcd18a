/*
 * Checks how file references are read out of a set's XML and how the paths in them become files on
 * disk. The reading tests wrap fragments in one root element and compare the decoded values and,
 * through locate_file_refs, the byte ranges those values came from. The resolving tests build
 * small folder trees in a temporary directory, while normalize and path_key are checked on strings
 * alone. Each test makes its own input, so their order does not matter.
 */
#include "sets/file_references.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tavrin::organize_projects {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

std::string wrap(std::string_view body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>" + std::string(body) + "</Ableton>"; }

std::string slice(std::string_view text, const std::optional<ByteRange>& r) {
  return r ? std::string(text.substr(r->start, r->end - r->start)) : std::string("<none>");
}

TEST(LocateFileRefs, ReadsValuesRangesAndFlags) {
  // The order of these references is the index used below. The \r\n is deliberate input: an XML
  // parser reports it as a single line feed, so the later ranges match only if offsets count the
  // original bytes.
  std::string xml = wrap(
      "<FileRef>\r\n\t<RelativePathType Value=\"3\" />\r\n\t<RelativePath Value=\"Samples/Claps &amp; Snares.wav\" />"
      "<Path Value=\"/Music/Claps &amp; Snares.wav\" /></FileRef>"
      "<AbletonDefaultPresetRef><LastPresetRef><FileRef><Path Value=\"/p.adv\"/></FileRef></LastPresetRef></AbletonDefaultPresetRef>"
      "<FileRef><Path Value='/single.wav'/></FileRef>"
      "<FileRef><RelativePathType Value=\"1\"/><RelativePath><RelativePathElement Dir=\"x\"/></RelativePath><Name Value=\"a.wav\"/></FileRef>"
      "<FileRef><Path Value=\"/tab\there&#x9;.wav\"/></FileRef>"
      "<FileRef><Path Value=\"\"/></FileRef>");
  auto refs = locate_file_refs(xml);
  ASSERT_TRUE(refs.has_value()) << refs.error();
  ASSERT_EQ(refs->size(), 6u);

  const auto& a = (*refs)[0];
  EXPECT_EQ(a.raw.path, "/Music/Claps & Snares.wav");
  EXPECT_EQ(a.raw.relative_path, "Samples/Claps & Snares.wav");
  EXPECT_EQ(a.raw.relative_path_type, 3);
  EXPECT_FALSE(a.raw.legacy);
  // The range spans the still escaped text between the quotes: five bytes of &amp; stand where
  // raw.path holds one "&". Text written into such a range therefore has to be escaped.
  EXPECT_EQ(slice(xml, a.path_value), "/Music/Claps &amp; Snares.wav");
  EXPECT_EQ(slice(xml, a.relative_path_value), "Samples/Claps &amp; Snares.wav");
  EXPECT_EQ(slice(xml, a.relative_path_type_value), "3");

  const auto& preset = (*refs)[1];
  EXPECT_TRUE(preset.raw.in_default_preset);
  EXPECT_TRUE(preset.raw.in_last_preset);

  const auto& single = (*refs)[2];  // a value in single quotes is read but has no range
  EXPECT_EQ(single.raw.path, "/single.wav");
  EXPECT_FALSE(single.path_value.has_value());
  // Legacy goes with the missing range, not with an empty path: this path has text and still
  // counts as legacy.
  EXPECT_TRUE(single.raw.legacy);

  const auto& old = (*refs)[3];  // Live 10 form: element RelativePath, no Path
  EXPECT_EQ(old.raw.path, "");
  EXPECT_EQ(old.raw.relative_path, "");
  EXPECT_EQ(old.raw.relative_path_type, 1);
  EXPECT_TRUE(old.raw.legacy);
  EXPECT_FALSE(old.raw.in_default_preset);

  // XML attribute normalization would turn the literal tab into a space and keep only the one
  // written as &#x9;. Both must come back as tabs here.
  EXPECT_EQ((*refs)[4].raw.path, "/tab\there\t.wav");  // white space kept as written
  EXPECT_EQ((*refs)[5].raw.path, "");
  EXPECT_FALSE((*refs)[5].raw.legacy);  // an empty but located value is the modern form
}

// The number must fit eight unsigned bits: 255 is read, while 256 and -1 give no value instead of
// wrapping. A bad number leaves the type empty but does not drop the reference.
TEST(LocateFileRefs, RelativePathTypeNumbers) {
  struct Case {
    const char* value;
    std::optional<uint8_t> expected;
  } cases[] = {{"3", 3}, {" 3 ", 3}, {"+3", 3}, {"007", 7}, {"255", 255},
               {"-1", std::nullopt}, {"256", std::nullopt}, {"", std::nullopt}, {"a", std::nullopt}, {"+", std::nullopt}};
  for (const auto& c : cases) {
    auto refs = read_file_refs(wrap(std::string("<FileRef><RelativePathType Value=\"") + c.value + "\"/></FileRef>"));
    ASSERT_TRUE(refs.has_value());
    ASSERT_EQ(refs->size(), 1u);
    EXPECT_EQ((*refs)[0].relative_path_type, c.expected) << "'" << c.value << "'";
  }
}

// Only the inner reference is reported. The /outer value before it, the /late value after it
// closes and the childless FileRef at the end add nothing to the list.
TEST(LocateFileRefs, NestedReferenceReportsTheInnerOne) {
  auto refs = read_file_refs(wrap(
      "<MxDFullFileDrop><FileRef><Path Value=\"/outer\"/><FileRef><Path Value=\"/inner.wav\"/></FileRef>"
      "<Path Value=\"/late\"/></FileRef></MxDFullFileDrop><FileRef/>"));
  ASSERT_TRUE(refs.has_value());
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].path, "/inner.wav");
}

// One fault fails the whole read: the first case holds a good reference ahead of the mismatched
// tag and still returns no list. Only the start of each message is compared, which leaves the rest
// of the wording free.
TEST(LocateFileRefs, UnreadableTextFailsWithTheReaderText) {
  struct Case {
    std::string xml;
    const char* starts;
  } cases[] = {
      {wrap("<FileRef><Path Value=\"/a\"/></FileRef><A></B>"), "not a readable set: mismatched tag"},
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"boom\">]><a v=\"&x;\"/>",
       "not a readable set: document type declarations are not accepted"},
      {"<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
       "not a readable set: document type declarations are not accepted"},
      {"", "not a readable set: "},
      {"JUNK", "not a readable set: "},
      {wrap("<FileRef><Path Value=\"&bogus;\"/></FileRef>"), "not a readable set: undefined entity"},
  };
  for (const auto& c : cases) {
    auto refs = locate_file_refs(c.xml);
    ASSERT_FALSE(refs.has_value()) << c.xml;
    EXPECT_TRUE(refs.error().starts_with(c.starts)) << refs.error();
  }
}

TEST(ReadRefsFromFile, PassesReaderErrorsOn) {
  TempDir dir;
  auto refs = read_refs_from_file(dir / "missing.als");
  ASSERT_FALSE(refs.has_value());
  EXPECT_TRUE(refs.error().starts_with("cannot open " + (dir / "missing.als").string() + ": "));
}

// The relative path is tried first, then the absolute one. Type 3 starts at the project root and
// type 1 at the set's folder; type 5 gives no candidate even though loose/Samples/b.wav exists.
TEST(Resolve, CandidatesInOrderAndOnlyRegularFiles) {
  TempDir dir;
  fs::path project = dir / "Song Project";
  fs::create_directories(project / "Ableton Project Info");
  fs::create_directories(project / "Backup");
  // A folder named like a sample: it exists, yet must not be taken for the file.
  fs::create_directories(project / "Samples" / "dir.wav");
  test::write_file(project / "Samples" / "a.wav", "x");
  test::write_file(dir / "elsewhere.wav", "x");
  fs::path loose = dir / "Loose";
  fs::create_directories(loose / "Samples");
  test::write_file(loose / "Samples" / "b.wav", "x");

  std::string abs = (dir / "elsewhere.wav").string();
  struct Case {
    RawRef ref;
    fs::path folder;
    std::optional<fs::path> expected;
  } cases[] = {
      // Type 3 from a backup set resolves against the project root, ahead of an existing absolute path.
      {{abs, "Samples/a.wav", 3}, project / "Backup", project / "Samples" / "a.wav"},
      {{abs, "Samples/missing.wav", 3}, project / "Backup", dir / "elsewhere.wav"},
      {{abs, "../Samples/a.wav", 1}, project / "Backup", project / "Samples" / "a.wav"},
      {{"", "Samples/b.wav", 3}, loose, loose / "Samples" / "b.wav"},  // no project info: the set's folder
      {{"", "Samples/b.wav", 5}, loose, std::nullopt},
      {{"relative.wav", "", std::nullopt}, loose, std::nullopt},
      {{" " + abs, "", std::nullopt}, loose, std::nullopt},
      {{(project / "Samples" / "dir.wav").string(), "", std::nullopt}, loose, std::nullopt},
      {{"", "  ", 1}, loose, std::nullopt},
  };
  // fs::path equality is lexical, so the type 1 case also needs its dots removed:
  // Backup/../Samples/a.wav would name the right file and still fail.
  for (const auto& c : cases) EXPECT_EQ(resolve(c.ref, c.folder), c.expected) << c.ref.path << " | " << c.ref.relative_path;
}

// Normalizing cancels a name against the ".." after it and keeps what is left over: in a/../../b
// the first ".." removes a, the second stays, giving ../b. The key only turns backslashes into
// slashes and drops trailing ones, so /a/./b keeps its dot.
TEST(PathRules, NormalizeAndKey) {
  struct Norm {
    const char* in;
    const char* out;
  } norms[] = {{"/a/b/../c.wav", "/a/c.wav"}, {"../../x", "../../x"}, {"/../x", "/../x"}, {"a/./b//c/", "a/b/c"},
               {"a/..", ""}, {"a/../../b", "../b"}, {"/", "/"}, {"C:/Users/x/../y", "C:/Users/y"}};
  // Compared as strings, since fs::path equality goes by components and would let a doubled slash
  // pass.
  for (const auto& n : norms) EXPECT_EQ(normalize(n.in).native(), n.out) << n.in;

  struct Key {
    const char* in;
    const char* out;
  } keys[] = {{"C:\\Music\\Song//", "C:/Music/Song"}, {"/a/B", "/a/B"}, {"/", ""}, {"/a/./b", "/a/./b"}};
  for (const auto& k : keys) EXPECT_EQ(path_key(k.in), k.out) << k.in;
  EXPECT_NE(path_key("/a/b"), path_key("/a/B"));
}

// The search climbs from Deep past Backup to P, which holds the project info folder. Where no such
// folder is found, the starting folder itself is the answer.
TEST(PathRules, ProjectRootAndTopLevelSets) {
  TempDir dir;
  fs::create_directories(dir / "P" / "Ableton Project Info");
  fs::create_directories(dir / "P" / "Backup" / "Deep");
  EXPECT_EQ(project_root_of(dir / "P" / "Backup" / "Deep"), dir / "P");
  EXPECT_EQ(project_root_of(dir.path()), dir.path());

  // The extension matches in either letter case, but a bare ".als" and a folder with the extension
  // are left out. b.ALS is written first, while the result must be sorted.
  test::write_file(dir / "b.ALS", "x");
  test::write_file(dir / "a.als", "x");
  test::write_file(dir / ".als", "x");
  fs::create_directories(dir / "folder.als");
  EXPECT_EQ(top_level_sets(dir.path()), (std::vector<fs::path>{dir / "a.als", dir / "b.ALS"}));
  EXPECT_TRUE(top_level_sets(dir / "missing").empty());
}

}  // namespace
}  // namespace tavrin::organize_projects
