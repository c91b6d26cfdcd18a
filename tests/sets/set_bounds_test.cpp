// What one set read may cost: a tag or a stretch without tags past its bound stops every XML
// reader with a clear error (before the parser buffers it), invalid UTF-8 is repaired inside the
// text's own buffer up to a bound, and the budget a read takes is held until its text is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/als_identity.hpp"
#include "sets/als_presets.hpp"
#include "sets/als_sound.hpp"
#include "sets/file_references.hpp"
#include "sets/gzip_file.hpp"
#include "sets/gzip_fixture.hpp"
#include "sets/xml_slices.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

// A document holding one `<a v="…"/>` tag of exactly `length` bytes.
std::string with_tag_of(size_t length, std::string_view head = "<r>", std::string_view tail = "</r>") {
  return std::string(head) + "<a v=\"" + std::string(length - 9, 'x') + "\"/>" + std::string(tail);
}

// The bound's text when the parse stopped at one, "" when the whole text parsed, or expat's error;
// the parser's deferral of re-parsing set as given first, where the library has the switch.
std::string sliced(std::string_view xml, const als::SliceBounds& bounds, bool deferral = false) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  als::set_reparse_deferral(parser, deferral);
  const auto parsed = als::parse_in_slices(parser, xml, bounds);
  std::string out = parsed.status == XML_STATUS_OK ? ""
                    : parsed.bound_passed          ? parsed.bound_passed
                                                   : XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return out;
}

TEST(SetBounds, ATagACommentOrATextRunIsReadAtItsBoundAndRefusedOnePast) {
  constexpr size_t MARKUP = 40, RUN = 64;
  const std::string comment_at = "<r><!--" + std::string(MARKUP - 7, '-' + 1) + "--></r>";
  const std::string comment_past = "<r><!--" + std::string(MARKUP - 6, '-' + 1) + "--></r>";
  // From the '<' of <r> to the '<' of </r>: "r>" and the text.
  const std::string run_at = "<r>" + std::string(RUN - 2, 't') + "</r>";
  const std::string run_past = "<r>" + std::string(RUN - 1, 't') + "</r>";
  struct Case {
    const char* name;
    std::string xml;
    const char* refusal;
  } cases[] = {
      {"a tag at the bound", with_tag_of(MARKUP), ""},
      {"a tag one past", with_tag_of(MARKUP + 1), als::TOO_LONG_MARKUP_TEXT},
      {"a comment at the bound", comment_at, ""},
      {"a comment one past", comment_past, als::TOO_LONG_MARKUP_TEXT},
      {"text at the bound", run_at, ""},
      {"text one past", run_past, als::TOO_LONG_TEXT_RUN_TEXT},
      // The run is measured from the last '<' of a slice that holds two.
      {"text at the bound after a tag", "<r><b/>" + std::string(RUN - 3, 't') + "</r>", ""},
  };
  // The same answers whether the library defers re-parsing an unfinished token (newer and patched
  // versions do) or not; where it has no switch, it never defers.
  XML_Parser probe = XML_ParserCreate("UTF-8");
  const bool has_switch = als::set_reparse_deferral(probe, true);
  XML_ParserFree(probe);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool deferral : {false, true}) {
      if (deferral && !has_switch) continue;
      for (size_t slice : {size_t(1), size_t(7), size_t(MARKUP)})
        EXPECT_EQ(sliced(c.xml, {.slice = slice, .markup = MARKUP, .text_run = RUN}, deferral), c.refusal)
            << "slice " << slice << (deferral ? ", deferral on" : ", deferral off");
    }
  }
}

// Every reader of set text stops at the program's own bound, naming it, and reads a tag at it.
TEST(SetBounds, EveryReaderOfSetTextStopsPastTheMarkupBound) {
  const std::string at = with_tag_of(als::MAX_SET_MARKUP_BYTES, "<Ableton><LiveSet>", "</LiveSet></Ableton>");
  const std::string past = with_tag_of(als::MAX_SET_MARKUP_BYTES + 1, "<Ableton><LiveSet>", "</LiveSet></Ableton>");
  using Read = std::string (*)(const std::string&);
  Read sound = [](const std::string& t) { auto r = als_sound::read_set_sound(t); return r ? std::string() : r.error(); };
  Read refs = [](const std::string& t) { auto r = organize_projects::locate_file_refs(t); return r ? std::string() : r.error(); };
  Read tracks = [](const std::string& t) { auto r = als_identity::walk_set_tracks(t); return r ? std::string() : r.error(); };
  for (Read read : {sound, refs, tracks}) {
    EXPECT_EQ(read(at), "");
    EXPECT_NE(read(past).find(als::TOO_LONG_MARKUP_TEXT), std::string::npos) << read(past);
  }
}

// Stray bytes are repaired in the text's own buffer: up to MAX_REPAIR_GROWTH of growth (two bytes
// each), and one more is refused with a clear error naming the file.
TEST(SetBounds, InvalidUtf8IsRepairedUpToItsBoundAndRefusedOnePast) {
  test::TempDir dir;
  const size_t at_bound = als::MAX_REPAIR_GROWTH / 2;
  for (size_t stray : {at_bound, at_bound + 1}) {
    SCOPED_TRACE(stray);
    std::string text = "<r>";
    for (size_t i = 0; i < stray; ++i) text += "a\xff";
    text += "</r>";
    const std::string path = (dir / "set.als").string();
    test::write_gzip(path, text);
    auto read = als_presets::read_set_xml(path);
    if (stray == at_bound) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->size(), text.size() + 2 * stray);
      EXPECT_TRUE(read->view().ends_with("a\xEF\xBF\xBD</r>"));
    } else {
      EXPECT_EQ(read ? "read" : read.error(), "cannot read " + path + ": " + als_presets::NOT_UTF8_TEXT);
    }
  }
}

// The room a read takes (its text and what its reader holds beside it) stays taken until the
// text is freed: a second read waits for it, whichever way each file is inflated.
TEST(SetBounds, AReadsRoomIsHeldUntilItsTextIsFreed) {
  test::TempDir dir;
  const std::string path = (dir / "set.als").string();
  test::write_gzip(path, std::string(1 << 20, 'a'));
  als::InflateRoom room(3 << 20);
  const als::InflateLimits limits{.max_bytes = 64 << 20, .input_buffer = 64 << 10, .room = &room, .beside_text = 1 << 20};
  auto first = als::inflate_gzip_file(path, limits);
  ASSERT_TRUE(first.has_value());
  std::atomic<bool> done{false};
  std::jthread second([&] {
    auto again = als::inflate_gzip_file(path, limits);
    EXPECT_TRUE(again.has_value());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the second read did not wait for the first text's room";
  first = std::unexpected(als::InflateFailure{als::InflateFailure::Kind::Read, {}});
  second.join();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tavrin
