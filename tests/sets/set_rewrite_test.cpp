/*
 * Tests the path a set takes when its samples move. A plan becomes a map from old file to target,
 * rewrite_set_xml splices the new values into the XML and reports which references it moved,
 * write_set_file stores the text as a new gzip file, and verify_rewritten compares old and new
 * text as seen from the project folder. Verification looks for the targets on disk, so the tests
 * create those files before calling it. Small handmade sets pin exact texts and errors, and the
 * real sets then run through the whole chain.
 */
#include "sets/set_rewrite.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "sets/als_presets.hpp"
#include "sets/gzip_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::organize_rewrite {
namespace {
namespace fs = std::filesystem;
using organize_plan::FileOp;
using organize_plan::PlannedProject;
using organize_projects::ByteRange;
using test::TempDir;

std::string wrap(std::string_view body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>" + std::string(body) + "</Ableton>"; }

// Values go in without escaping, so callers pass paths free of XML special characters. Equal
// arguments give equal bytes, which lets a test search the output for a reference that should have
// stayed as it was.
std::string file_ref(const fs::path& abs, std::string_view rel, std::string_view type) {
  return fmt::format("<FileRef><RelativePathType Value=\"{}\" /><RelativePath Value=\"{}\" /><Path Value=\"{}\" /></FileRef>",
                     type, rel, abs.string());
}

// A loose set folder with two samples and a project folder to move them into.
struct Fixture {
  // Must stay the first member: members are initialized in declaration order, and both paths below
  // are built from it.
  TempDir dir;
  fs::path loose = dir / "Loose";
  fs::path project = dir / "Song Project";
  Fixture() {
    fs::create_directories(loose / "Samples");
    test::write_file(loose / "Samples" / "kick.wav", "k");
    test::write_file(loose / "Samples" / "snare.wav", "s");
  }
  // Returns a map with one entry, from the key of the old sample to its new place, and puts a file
  // at that place. The old sample stays on disk, so references in the unmodified set still resolve
  // to it. The project folder itself first appears here, since the constructor doesn't create it.
  TargetMap move(const std::string& name, const std::string& new_relative) {
    TargetMap targets;
    fs::path to = project / new_relative;
    targets[organize_projects::path_key(loose / "Samples" / name)] = Target{to, new_relative};
    fs::create_directories(to.parent_path());
    test::write_file(to, "moved");
    return targets;
  }
};

// Tab, newline and the two UTF-8 bytes at the end come through as they are, so escaping leaves
// non-ASCII names byte for byte intact.
TEST(Escape, OnlyTheFiveSpecialCharacters) {
  EXPECT_EQ(escape("a&b'c\"d<e>f\tg\n\xC3\xA9"), "a&amp;b&apos;c&quot;d&lt;e&gt;f\tg\n\xC3\xA9");
}

// Ranges are half-open and may come unsorted. Here {1, 3} takes out "12" and {6, 8} takes out
// "67", although they are passed in the opposite order; both count in offsets of the original
// text, so a longer or shorter replacement doesn't shift the other.
TEST(SpliceAndOutside, ApplyRangesInOrder) {
  std::string text = "0123456789";
  EXPECT_EQ(splice(text, {{{6, 8}, "B"}, {{1, 3}, "AA"}}), "0AA345B89");
  EXPECT_EQ(splice(text, {}), text);
  // Three ranges give four pieces. The last range ends at offset 10, the end of the text, so the
  // piece after it is empty but still present.
  auto pieces = outside(text, {{6, 8}, {1, 3}, {9, 10}});
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"0", "345", "8", ""}));
}

TEST(TargetsForProject, RelativePartsAndKeys) {
  // The keys are normalized paths: "/Loose/./a.wav" is found as "/Loose/a.wav", and
  // "/Loose/x/../b.wav" falls on the same key as "/Loose/b.wav". Three operations therefore leave
  // two targets.
  PlannedProject project{"Song", "/Music/Song Project", {},
                         {{"/Loose/./a.wav", "/Music/Song Project/Samples/Imported/a.wav"},
                          {"/Loose/b.wav", "/Music/Song Project/Samples/b.wav"},
                          {"/Loose/x/../b.wav", "/Music/Song Project/Samples/b2.wav"}}};
  auto targets = targets_for_project(project);
  ASSERT_TRUE(targets.has_value()) << targets.error();
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ(targets->at("/Loose/a.wav").relative, "Samples/Imported/a.wav");
  EXPECT_EQ(targets->at("/Loose/b.wav").path, "/Music/Song Project/Samples/b2.wav");  // the later operation wins

  // As text this path begins with the project folder, but the ".." leads to /Music/Elsewhere, so a
  // plain prefix comparison would let it in. One such file fails the whole map, and the error
  // quotes the path as it was planned.
  project.files.push_back({"/Loose/c.wav", "/Music/Song Project/../Elsewhere/c.wav"});
  auto outside_folder = targets_for_project(project);
  ASSERT_FALSE(outside_folder.has_value());
  EXPECT_EQ(outside_folder.error(), "/Music/Song Project/../Elsewhere/c.wav is outside its project folder /Music/Song Project");
}

TEST(RewriteSetXml, ReplacesOnlyTheMovedValues) {
  Fixture f;
  // The new name mixes characters that need escaping with a tab that doesn't, so it also shows
  // that the written value is escaped while the planned path stays raw.
  auto targets = f.move("kick.wav", "Samples/Imported/K&'<\t.wav");
  // Four of the five references name the kick, but only two may change: the plain one and the one
  // in LastPresetRef. The one under AbletonDefaultPresetRef and the one with type 7 keep their
  // values although their file is in the map.
  std::string xml = wrap(file_ref(f.loose / "Samples" / "kick.wav", "Samples/kick.wav", "1") +
                         file_ref(f.loose / "Samples" / "snare.wav", "Samples/snare.wav", "1") +
                         "<LastPresetRef>" + file_ref(f.loose / "Samples" / "kick.wav", "", "0") + "</LastPresetRef>" +
                         "<AbletonDefaultPresetRef>" + file_ref(f.loose / "Samples" / "kick.wav", "", "0") +
                         "</AbletonDefaultPresetRef>" + file_ref(f.loose / "Samples" / "kick.wav", "", "7"));
  auto out = rewrite_set_xml(xml, f.loose, targets);
  ASSERT_TRUE(out.has_value()) << out.error();
  fs::path to = f.project / "Samples/Imported/K&'<\t.wav";
  // The numbers are positions among the references of the set, not a count of moves: the unmoved
  // snare holds position 1, so the second move is reported as 2.
  EXPECT_EQ(out->moved, (std::vector<std::pair<size_t, fs::path>>{{0, to}, {2, to}}));
  std::string moved_ref = fmt::format(
      "<FileRef><RelativePathType Value=\"3\" /><RelativePath Value=\"Samples/Imported/K&amp;&apos;&lt;\t.wav\" />"
      "<Path Value=\"{}\" /></FileRef>",
      escape(to.string()));
  // The first reference starts at offset 48, so searching from 60 finds the second, and the text
  // before it is the header plus the first rewritten reference. Dropping 10 characters from the
  // empty wrapper removes its closing tag to build the same prefix.
  EXPECT_EQ(out->text.substr(0, out->text.find("<FileRef>", 60)), wrap("").substr(0, wrap("").size() - 10) + moved_ref);
  EXPECT_NE(out->text.find(file_ref(f.loose / "Samples" / "snare.wav", "Samples/snare.wav", "1")), std::string::npos);
  EXPECT_TRUE(out->text.ends_with(file_ref(f.loose / "Samples" / "kick.wav", "", "7") + "</Ableton>"));

  // The result reads back as the planned files from the project folder.
  EXPECT_TRUE(verify_rewritten(xml, out->text, f.project, out->moved).has_value());

  // No reference to a file in the map: the same bytes.
  auto same = rewrite_set_xml(xml, f.loose, {});
  // With nothing to move the output must equal the input byte for byte, not merely mean the same
  // XML.
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->text, xml);
  EXPECT_TRUE(same->moved.empty());
}

TEST(RewriteSetXml, BackslashInTargetBecomesSlash) {
  Fixture f;
  TargetMap targets;
  // This entry is built by hand and no file is created for it: rewriting succeeds without looking
  // for the target on disk. That check belongs to verify_rewritten.
  targets[organize_projects::path_key(f.loose / "Samples" / "kick.wav")] = Target{"/Music/Song\\Samples/kick.wav", "Samples/kick.wav"};
  auto out = rewrite_set_xml(wrap(file_ref(f.loose / "Samples" / "kick.wav", "Samples/kick.wav", "1")), f.loose, targets);
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->text.find("<Path Value=\"/Music/Song/Samples/kick.wav\" />"), std::string::npos);
}

TEST(RewriteSetXml, RefusesWholeSets) {
  Fixture f;
  auto targets = f.move("kick.wav", "Samples/kick.wav");
  std::string kick = (f.loose / "Samples" / "kick.wav").string();
  // Without an error text the rewrite must succeed with one move. The first two cases differ in
  // where the old-style reference sits: among the set's own references it blocks the whole set,
  // even though the kick beside it could be moved, while under AbletonDefaultPresetRef it is
  // tolerated. The third names a file in the map but lacks its RelativePathType, so there is no
  // value to replace.
  struct Case {
    std::string xml;
    std::optional<std::string> error;
  } cases[] = {
      {wrap(file_ref(kick, "Samples/kick.wav", "1") + "<FileRef><RelativePathType Value=\"1\"/><Name Value=\"a\"/></FileRef>"),
       "this set was saved in Live 10 or older, so Tavrin left it alone"},
      {wrap(file_ref(kick, "Samples/kick.wav", "1") +
            "<AbletonDefaultPresetRef><FileRef><RelativePathType Value=\"1\"/></FileRef></AbletonDefaultPresetRef>"),
       std::nullopt},
      {wrap(fmt::format("<FileRef><RelativePath Value=\"Samples/kick.wav\"/><Path Value=\"{}\"/></FileRef>", kick)),
       fmt::format("a reference to {} isn't in the shape Tavrin expects, so the set was left alone", kick)},
      {wrap("<FileRef></Oops>"), "not a readable set: mismatched tag at line 2, column 21"},
  };
  for (const auto& c : cases) {
    auto out = rewrite_set_xml(c.xml, f.loose, targets);
    if (c.error) {
      ASSERT_FALSE(out.has_value()) << c.xml;
      // The column in the malformed case counts from 1: the two opening tags fill 18 columns and
      // the start of the closing tag two more, so column 21 is the first letter of the wrong name.
      EXPECT_EQ(out.error(), *c.error);
    } else {
      ASSERT_TRUE(out.has_value()) << out.error();
      EXPECT_EQ(out->moved.size(), 1u);
    }
  }
}

TEST(VerifyRewritten, ReportsEveryProblem) {
  Fixture f;
  auto targets = f.move("kick.wav", "Samples/kick.wav");
  std::string xml = wrap(file_ref(f.loose / "Samples" / "kick.wav", "Samples/kick.wav", "1") +
                         file_ref(f.loose / "Samples" / "snare.wav", "Samples/snare.wav", "1"));
  auto out = rewrite_set_xml(xml, f.loose, targets);
  ASSERT_TRUE(out.has_value());
  // The same path that move() created and that out->moved lists for the kick. It has to exist
  // during the first check below, or a third problem would join the two expected.
  fs::path planned = f.project / "Samples" / "kick.wav";

  // An unmoved reference gained a character.
  std::string tampered = out->text;
  // The first match is in the snare's RelativePath, and five characters in it becomes
  // "snareX.wav". One edit gives two problems, because the references are compared and so is the
  // text around the moved values. The message still names the reference by its absolute path.
  tampered.insert(tampered.find("snare.wav\" />") + 5, "X");
  auto problems = verify_rewritten(xml, tampered, f.project, out->moved);
  ASSERT_FALSE(problems.has_value());
  EXPECT_EQ(problems.error(), (std::vector<std::string>{
                                  fmt::format("a reference Tavrin didn't collect changed ({})", (f.loose / "Samples" / "snare.wav").string()),
                                  "something other than a file path changed in the set"}));

  // The moved file is not where the set now points.
  fs::remove(planned);
  // The text is the correct one again, so the removed file is the only thing left to report.
  problems = verify_rewritten(xml, out->text, f.project, out->moved);
  ASSERT_FALSE(problems.has_value());
  EXPECT_EQ(problems.error(), std::vector<std::string>{planned.string() + " can't be found from the new set"});

  // Another existing file answers instead.
  auto wrong = rewrite_set_xml(xml, f.loose, f.move("kick.wav", "Samples/other.wav"));
  ASSERT_TRUE(wrong.has_value());
  problems = verify_rewritten(xml, wrong->text, f.project, out->moved);
  ASSERT_FALSE(problems.has_value());
  EXPECT_EQ(problems.error(), std::vector<std::string>{fmt::format("{} points at {} instead", planned.string(),
                                                                   (f.project / "Samples" / "other.wav").string())});

  // When the counts differ, references can't be paired by position, so the count is the one
  // problem reported.
  problems = verify_rewritten(xml, wrap(""), f.project, {});
  ASSERT_FALSE(problems.has_value());
  EXPECT_EQ(problems.error(), std::vector<std::string>{"the set had 2 file references and now has 0"});
}

TEST(WriteSetFile, NewGzipFileFlushedWithFixedHeaderNeverReplacing) {
  TempDir dir;
  // Neither "a" nor "b" exists yet; writing the set creates its parent folders.
  fs::path path = dir / "a" / "b" / "Song.als";
  ASSERT_TRUE(write_set_file(path, "<Ableton/>").has_value());
  std::string bytes = test::read_file(path);
  // The explicit length of 10 is needed because the header contains zero bytes, which would
  // otherwise end the string early. The timestamp field is zero, so the header doesn't depend on
  // when the set was written.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(test::gunzip_file(path), "<Ableton/>");
  EXPECT_EQ(read_set_for_rewrite(path).value().view(), "<Ableton/>");

  // Writing to a name that is taken fails even though the new text differs, and the bytes on disk
  // must be those of the first write.
  auto again = write_set_file(path, "<Other/>");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "can't create " + path.string() + ": File exists (os error 17)");
  EXPECT_EQ(test::read_file(path), bytes);
  // Nothing but the set in its folder: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  // A folder that cannot be written: the error names the file and nothing is left.
  if (::geteuid() != 0) {
    // Root ignores permission bits, so this part can only fail as intended for an ordinary user.
    fs::create_directories(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = write_set_file(dir / "ro" / "x.als", "<A/>");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("can't create " + (dir / "ro" / "x.als").string() + ": Permission denied"));
    // Gives back write access, which POSIX requires of a folder before entries in it can be
    // deleted.
    fs::permissions(dir / "ro", fs::perms::owner_all);
  }
  // A regular file stands where a parent folder is needed. The error names that file rather than
  // the set, since creating the folder is the step that fails.
  test::write_file(dir / "plain", "x");
  auto blocked = write_set_file(dir / "plain" / "x.als", "<A/>");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("can't create " + (dir / "plain").string() + ": ")) << blocked.error();
}

TEST(ReadSetForRewrite, StrictText) {
  TempDir dir;
  test::write_file(dir / "plain.als", "<?xml version=\"1.0\"?><Ableton/>");
  // The byte E9 opens a three-byte sequence in UTF-8 but is followed by a quote, so the text is
  // invalid UTF-8. It unpacks without trouble and is refused for its text alone.
  test::write_gzip(dir / "latin1.als", "<Ableton Name=\"Caf\xe9\"/>");
  std::string plain = (dir / "plain.als").string(), latin = (dir / "latin1.als").string(), gone = (dir / "gone.als").string();
  EXPECT_EQ(read_set_for_rewrite(plain).error(), "can't read " + plain + ": not a saved Live Set (Live saves sets gzip-compressed, and this file is not)");
  EXPECT_EQ(read_set_for_rewrite(latin).error(), latin + " has text Tavrin can't safely rewrite, so it was left alone");
  EXPECT_EQ(read_set_for_rewrite(gone).error(), "can't open " + gone + ": No such file or directory (os error 2)");
}

// --- Real sets --------------------------------------------------------------------------------

struct RealSet {
  fs::path path;
  std::string text;  // gzip sets inflated; plain-XML sets as they are
};

std::vector<RealSet> real_set_texts() {
  std::vector<RealSet> sets;
  for (const auto& entry : fs::recursive_directory_iterator(tavrin::test::real_testdata())) {
    if (!entry.is_regular_file() || entry.path().extension() != ".als") continue;
    auto xml = als_presets::read_set_xml(entry.path().string());
    if (xml) {
      sets.push_back({entry.path(), std::move(*xml).release()});
    } else {
      // Files the gzip reader refuses still count if they start with an XML declaration; anything
      // else is skipped silently, so callers check how many sets or references they got.
      std::string raw = test::read_file(entry.path());
      if (raw.starts_with("<?xml")) sets.push_back({entry.path(), raw});
    }
  }
  // Directory iteration has no fixed order; sorting keeps runs and their traces comparable.
  std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return sets;
}

// Decodes a raw attribute value the way XML does (the five entities and numeric references).
std::string xml_decode(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    // Expects well-formed input, where an ampersand has its semicolon. In "K&amp;B" the ampersand
    // is at 1 and the semicolon at 5, so the name is the three characters from 2, and reading goes
    // on at 6.
    size_t semi = raw.find(';', i);
    std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.starts_with("#x")) out += char(std::stoi(std::string(name.substr(2)), nullptr, 16));
    else if (name.starts_with("#")) out += char(std::stoi(std::string(name.substr(1))));
    i = semi + 1;
  }
  return out;
}

TEST(RealSets, LocatedRangesHoldTheValuesAndEmptyMapsChangeNothing) {
  SKIP_WITHOUT_REAL_TESTDATA();
  auto sets = real_set_texts();
  ASSERT_GE(sets.size(), 25u);
  size_t refs_seen = 0;
  for (const auto& set : sets) {
    SCOPED_TRACE(set.path.string());
    auto refs = organize_projects::locate_file_refs(set.text);
    ASSERT_TRUE(refs.has_value()) << refs.error();
    for (const auto& ref : *refs) {
      ++refs_seen;
      // Compares the bytes at a located range with the value the parser reported. Decoding is
      // needed since the range covers raw text, and a quote inside it would mean the range ran
      // past the end of the attribute.
      auto check = [&](const std::optional<ByteRange>& range, const std::string& value) {
        if (!range) return;
        std::string_view raw = std::string_view(set.text).substr(range->start, range->end - range->start);
        EXPECT_EQ(xml_decode(raw), value);
        EXPECT_EQ(raw.find('"'), std::string_view::npos);
      };
      check(ref.path_value, ref.raw.path);
      check(ref.relative_path_value, ref.raw.relative_path);
      // A reference counts as legacy exactly when it has no Path value to locate.
      EXPECT_EQ(ref.raw.legacy, !ref.path_value.has_value());
    }
    // An empty map doesn't exempt a set from the legacy check, so a refusal is accepted here, but
    // only with that one text.
    auto same = rewrite_set_xml(set.text, set.path.parent_path(), {});
    if (same) {
      EXPECT_EQ(same->text, set.text);
      EXPECT_TRUE(same->moved.empty());
    } else {
      EXPECT_EQ(same.error(), "this set was saved in Live 10 or older, so Tavrin left it alone");
    }
  }
  // Guards against passing without having compared anything.
  EXPECT_GT(refs_seen, 5000u);
}

TEST(RealSets, Live10SetIsReportedAsLegacy) {
  SKIP_WITHOUT_REAL_TESTDATA();
  fs::path set = tavrin::test::real_testdata() / "REI1213__haptic_dance" / "haptic_dance.als";
  auto refs = organize_projects::read_refs_from_file(set);
  ASSERT_TRUE(refs.has_value());
  // Legacy references inside the default preset are left out because they alone don't make a set
  // refusable.
  EXPECT_TRUE(std::any_of(refs->begin(), refs->end(), [](const auto& r) { return r.legacy && !r.in_default_preset; }));
  auto out = rewrite_set_xml(als_presets::read_set_xml(set.string()).value(), set.parent_path(), {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "this set was saved in Live 10 or older, so Tavrin left it alone");
}

// Every real set is placed deep inside a scratch folder, the files its relative references name
// are created there, and every reference that then resolves is moved into a new project folder.
TEST(RealSets, MovingEveryResolvableFileRewritesOnlyThoseValues) {
  SKIP_WITHOUT_REAL_TESTDATA();
  size_t moved_total = 0, sets_rewritten = 0;
  for (const auto& set : real_set_texts()) {
    SCOPED_TRACE(set.path.string());
    TempDir dir;
    // Eight levels below the scratch folder, a relative path may climb with up to eight ".." steps
    // and still land inside it.
    fs::path folder = dir / "d1/d2/d3/d4/d5/d6/d7/set";
    fs::create_directories(folder);
    auto refs = organize_projects::locate_file_refs(set.text).value();
    bool legacy = std::any_of(refs.begin(), refs.end(), [](const auto& r) { return r.raw.legacy && !r.raw.in_default_preset; });
    for (const auto& ref : refs) {
      const auto& raw = ref.raw;
      if (raw.relative_path.empty() || (raw.relative_path_type != 1 && raw.relative_path_type != 3)) continue;
      fs::path file = organize_projects::normalize(folder / raw.relative_path);
      // Paths that climb further are dropped, so the test creates no files outside its scratch
      // folder. The added slash keeps a sibling folder with a longer name from matching.
      if (!file.string().starts_with(dir.path().string() + "/")) continue;
      std::error_code ec;
      fs::create_directories(file.parent_path(), ec);
      // Several references can name one file, and a path may already exist as a folder made for
      // another reference. Both cases, and a parent that can't be created, are passed over.
      if (!ec && !fs::exists(file)) test::write_file(file, "audio");
    }

    fs::path project = dir / "New Project";
    PlannedProject plan{"Song", project.string(), {}, {}};
    for (size_t i = 0; i < refs.size(); ++i) {
      auto found = organize_projects::resolve(refs[i].raw, folder);
      if (!found) continue;
      // The position in the name keeps targets distinct when files share a name. If references 3
      // and 8 resolve to one kick.wav, both copies are written, but the map holds one target per
      // source and the later, 8_kick.wav, serves both.
      fs::path to = project / "Samples" / "Imported" / fmt::format("{}_{}", i, found->filename().string());
      plan.files.push_back({found->string(), to.string()});
      fs::create_directories(to.parent_path());
      test::write_file(to, "audio");
    }
    auto targets = targets_for_project(plan);
    ASSERT_TRUE(targets.has_value()) << targets.error();

    // Takes the folder the set was placed in, because its relative references resolve from there;
    // verification below takes the new project folder instead.
    auto out = rewrite_set_xml(set.text, folder, *targets);
    if (legacy) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error(), "this set was saved in Live 10 or older, so Tavrin left it alone");
      continue;
    }
    ASSERT_TRUE(out.has_value()) << out.error();
    moved_total += out->moved.size();
    ++sets_rewritten;

    fs::path written = project / set.path.filename();
    ASSERT_TRUE(write_set_file(written, out->text).has_value());
    EXPECT_EQ(test::read_file(written).substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    std::string back = test::gunzip_file(written);
    ASSERT_EQ(back, out->text);
    // Checks the text read back from disk, so the compression and the strict reader are covered
    // along with the splice.
    auto verified = verify_rewritten(set.text, read_set_for_rewrite(written).value(), project, out->moved);
    EXPECT_TRUE(verified.has_value()) << (verified ? "" : verified.error().front());

    // Independently of the verifier: outside the replaced values both texts are identical.
    auto after = organize_projects::locate_file_refs(back).value();
    std::vector<ByteRange> old_ranges, new_ranges;
    for (const auto& [index, path] : out->moved) {
      // Dereferencing is valid because a moved reference has all three values; one lacking a value
      // makes the rewrite refuse the set. Positions match in both texts, as moving adds or removes
      // no reference.
      for (auto r : {refs[index].relative_path_type_value, refs[index].relative_path_value, refs[index].path_value}) old_ranges.push_back(*r);
      for (auto r : {after[index].relative_path_type_value, after[index].relative_path_value, after[index].path_value}) new_ranges.push_back(*r);
      EXPECT_EQ(after[index].raw.relative_path_type, 3);
      EXPECT_EQ(after[index].raw.path, path.string());
    }
    // The ranges are in no particular order, which outside() accepts. Equal piece lists mean the
    // replaced values are the only difference.
    EXPECT_EQ(outside(set.text, old_ranges), outside(back, new_ranges));
  }
  // Keeps the test from passing when the sets are skipped as legacy or nothing resolves.
  EXPECT_GT(sets_rewritten, 10u);
  EXPECT_GT(moved_total, 20u);
}

}  // namespace
}  // namespace tavrin::organize_rewrite
