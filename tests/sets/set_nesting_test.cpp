// Sets nested far deeper than Live ever writes are refused by every reader, early and with
// little memory, while real nesting (comments, CDATA, quoted "/>", empty elements) is counted
// right.
#include <gtest/gtest.h>

#include <cstring>

#include "capture/als_identity.hpp"
#include "sets/als_presets.hpp"
#include "sets/als_sound.hpp"
#include "sets/file_references.hpp"
#include "sets/gzip_fixture.hpp"
#include "sets/set_rewrite.hpp"
#include "sets/xml_nesting.hpp"
#include "support/own_memory.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

using als::MAX_SET_NESTING;

// A document `levels` elements deep: <Ableton><LiveSet> then `open` repeated, `inside` at the
// bottom, and every level closed again.
std::string nested(size_t levels, std::string_view open = "<a>", std::string_view inside = "") {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton><LiveSet>";
  for (size_t i = 2; i < levels; ++i) text += open;
  text += inside;
  for (size_t i = 2; i < levels; ++i) text += "</a>";
  return text + "</LiveSet></Ableton>";
}

bool watched_ok(std::string_view text, size_t piece) {
  als::NestingWatch watch;
  bool ok = true;
  for (size_t at = 0; at < text.size(); at += piece) ok = watch.feed(text.substr(at, piece));
  return ok;
}

TEST(SetNesting, TheWatchCountsLevelsAcrossAnyPieces) {
  const std::string many_empty = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "<b Value=\"x\" />";
    return s;
  }();
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"at the bound", nested(MAX_SET_NESTING), true},
      {"one past", nested(MAX_SET_NESTING + 1), false},
      {"empty elements close themselves", nested(MAX_SET_NESTING - 1, "<a>", many_empty), true},
      {"quoted /> and > do not close", nested(MAX_SET_NESTING + 1, "<a v='/>' w=\"x>/>\">"), false},
      {"comments, CDATA and instructions hold no tags",
       nested(MAX_SET_NESTING, "<a><!-- <x><y> - -- --><![CDATA[<x><y>]]><?pi <x>?>"), true},
      {"a declaration with an internal subset",
       "<!DOCTYPE x [<!ENTITY e \"<a>\"> <!ELEMENT a ANY>]>" + nested(MAX_SET_NESTING + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t(1), size_t(7), c.text.size()}) EXPECT_EQ(watched_ok(c.text, piece), c.ok) << piece;
  }
}

// Every XML reader refuses a text one level past the bound, and reads one at the bound.
TEST(SetNesting, EveryReaderOfSetTextStopsPastTheBound) {
  const std::string ok = nested(MAX_SET_NESTING), deep = nested(MAX_SET_NESTING + 1);
  // The reader's error, or "" when it read the text.
  using Read = std::string (*)(const std::string&);
  Read sound = [](const std::string& t) { auto r = als_sound::read_set_sound(t); return r ? std::string() : r.error(); };
  Read refs = [](const std::string& t) { auto r = organize_projects::locate_file_refs(t); return r ? std::string() : r.error(); };
  Read tracks = [](const std::string& t) { auto r = als_identity::walk_set_tracks(t); return r ? std::string() : r.error(); };
  for (Read read : {sound, refs, tracks}) {
    EXPECT_EQ(read(ok), "");
    EXPECT_NE(read(deep).find(als::TOO_DEEP_TEXT), std::string::npos) << read(deep);
  }
}

// Tens of millions of levels in a small file: refused while inflating, naming the file and
// what to do, without holding the text.
TEST(SetNesting, MillionsOfLevelsAreRefusedWithLittleMemory) {
  test::TempDir dir;
  for (size_t levels : {size_t(10'000'000), size_t(70'000'000)}) {
    SCOPED_TRACE(levels);
    const std::string path = (dir / "deep.als").string();
    size_t made = 0;
    test::write_gzip_stream(path, levels * 3, [&](unsigned char* dst, size_t n) {
      for (size_t i = 0; i < n; ++i, ++made) dst[i] = "<a>"[made % 3];
    });
    const long before_kb = test::own_memory_kb("VmRSS");
    test::reset_peak_memory();
    auto read = als_presets::read_set_xml(path);
    auto rewrite = organize_rewrite::read_set_for_rewrite(path);
    EXPECT_LT(test::own_memory_kb("VmHWM") - before_kb, 32 << 10);
    EXPECT_EQ(read ? "read" : read.error(), "cannot read " + path + ": " + als::TOO_DEEP_TEXT);
    EXPECT_EQ(rewrite ? "read" : rewrite.error(), "can't read " + path + ": " + als::TOO_DEEP_TEXT);
  }
}

}  // namespace
}  // namespace tavrin
