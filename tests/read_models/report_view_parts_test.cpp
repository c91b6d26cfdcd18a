// A scope's Report read from the view parts the worker keeps per take: its first view composed from
// the current parts with only the stale or open takes built, each alone; its filtered lines and its
// evidence pages told take by take. Each equals what one build of all the takes gives, or is none
// where the takes interact.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/packed_text.hpp"
#include "read_models/read_models_fixture.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report/report_view.hpp"
#include "read_models/report_parted_reads.hpp"
#include "read_models/report_view_parts.hpp"
#include "read_models/report_views.hpp"
#include "read_models/sitting_counts.hpp"
#include "store/read_slots.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

constexpr int64_t VIEW_PARTS_HOUR = 3'600'000;

class ReportViewPartsTest : public test::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    add_take(FIRST, 0, std::to_string(VIEW_PARTS_HOUR));
    add_take(SECOND, 5 * VIEW_PARTS_HOUR, std::to_string(6 * VIEW_PARTS_HOUR));
    snapshot(10, LAYOUT, FIRST);
    snapshot(5 * VIEW_PARTS_HOUR + 10, LAYOUT, SECOND);
    move(FIRST, 60'000, "Bass");
    move(FIRST, 70'000, "Bass");
    move(SECOND, 5 * VIEW_PARTS_HOUR + 60'000, "Bass");
    move(SECOND, 5 * VIEW_PARTS_HOUR + 90'000, "Keys");
    storage.value = state;
  }

  void move(const std::string& take, int64_t at, const std::string& track, const std::string& parameter = "Drive") {
    event("parameter_changed", at,
          {{"track_id", track == "Bass" ? "'1'" : track == "Keys" ? "'2'" : "'9'"}, {"track_name", "'" + track + "'"},
           {"parameter_name", "'" + parameter + "'"}, {"parameter_value", "0.7"}, {"previous_parameter_value", "0.5"},
           {"action_id", "(SELECT MAX(id) + 1 FROM events)"}, {"action_cause", "'unknown'"}},
          take);
  }

  // What the worker does for the take: its projection, then its part.
  void make_part(const std::string& take) {
    for (const auto& part : {storage::projection_part(), storage::report_view_part()}) {
      auto done = part.bring_up_to_date(storage, take, storage::GiveWay{});
      ASSERT_TRUE(done) << done.error();
    }
  }

  std::optional<storage::ComposedView> composed(const std::vector<std::string>& takes, DerivedWork* derived = nullptr,
                                                double now = NOW) {
    auto view = storage::composed_report_view(storage, takes, now, derived);
    EXPECT_TRUE(view) << view.error();
    return view ? *view : std::nullopt;
  }

  std::shared_ptr<const report::Report> built_report(const std::vector<std::string>& takes) {
    storage::ReportViews views{64u << 20};
    auto report = views.report(storage, takes, {});
    EXPECT_TRUE(report) << report.error();
    return report ? *report : nullptr;
  }

  std::string built(const std::vector<std::string>& takes, double now = NOW) {
    return report::view_json(*built_report(takes), now);
  }

  // The take's key and moments as a read looks at them.
  storage::ReportTakeParts key_of(const std::string& take) {
    auto keys = storage::current_report_take_keys(storage, {take}, report::payload_types());
    EXPECT_TRUE(keys && keys->front());
    return keys && keys->front() ? *keys->front() : storage::ReportTakeParts{};
  }

  // The bytes the derived file keeps in `table` for `take`, and bytes written as an SQL blob.
  std::string kept_bytes(const std::string& table, const std::string& take) {
    const std::string stored = value("SELECT hex(part) FROM " + table + " WHERE session_id = '" + take + "'");
    std::string bytes;
    for (std::size_t at = 0; at + 1 < stored.size(); at += 2) bytes += char(std::stoi(stored.substr(at, 2), nullptr, 16));
    return bytes;
  }
  static std::string as_blob(std::string_view bytes) {
    std::string out = "X'";
    for (const char c : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
    return out + "'";
  }

  static constexpr double NOW = 9 * VIEW_PARTS_HOUR;
  static constexpr const char* LAYOUT = R"({"tracks":[{"id":1,"name":"Bass","devices":[]},{"id":2,"name":"Keys","devices":[]}]})";
  static constexpr const char* FIRST = "session-a";
  static constexpr const char* SECOND = "session-b";
  Guarded<StorageState> storage;
};

TEST_F(ReportViewPartsTest, ComposedFromCurrentPartsWithStaleTakesBuiltAlone) {
  DerivedWork work;
  // None stored yet: both takes built alone (nothing kept by the read), and handed to the worker.
  auto first = composed({FIRST, SECOND}, &work);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->made, 2u);
  EXPECT_EQ(first->text, built({FIRST, SECOND}));
  EXPECT_EQ(work.pending(), 2u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM report_view_parts"), "0");
  make_part(FIRST);
  make_part(SECOND);
  const auto view = composed({SECOND, FIRST});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->made, 0u);
  EXPECT_EQ(view->text, built({SECOND, FIRST}));
  EXPECT_EQ(json::parse(view->text)["periods"].size(), 2u);

  // Each change the view would show makes the take's part stale: that take alone is built until the
  // worker makes its part again.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a move", [&] { move(SECOND, 5 * VIEW_PARTS_HOUR + 120'000, "Pad"); }},
      {"a moment", [&] { moment("m", std::to_string(5 * VIEW_PARTS_HOUR + 200'000), 1, "NULL", SECOND); }},
      {"a renamed take", [&] { exec("UPDATE sessions SET capture_name = 'Renamed' WHERE id = 'session-b'"); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    const auto stale = composed({FIRST, SECOND});
    ASSERT_TRUE(stale) << what;
    EXPECT_EQ(stale->made, 1u) << what;
    EXPECT_EQ(stale->text, built({FIRST, SECOND})) << what;
    make_part(SECOND);
    const auto again = composed({FIRST, SECOND});
    ASSERT_TRUE(again) << what;
    EXPECT_EQ(again->made, 0u) << what;
    EXPECT_EQ(again->text, built({FIRST, SECOND})) << what;
  }
}

// A part's stamp is what the part was made from: the take's records and moments, the action rule
// and the derivation; never where the library lies, nor the program that made it.
TEST_F(ReportViewPartsTest, APartIsKeptAcrossMovesAndUpdatesUntilTheDerivationChanges) {
  make_part(FIRST);
  make_part(SECOND);
  const storage::ReportTakeParts key = key_of(FIRST);
  const std::string stamp = storage::view_part_stamp(key);
  EXPECT_EQ(storage::view_part_stamp({"/elsewhere/library.sqlite\nsession-a", key.key, key.moments}), stamp);
  for (const auto& other : {storage::ReportTakeParts{key.take, key.key + "x", key.moments},
                            storage::ReportTakeParts{key.take, key.key, key.moments + " "}})
    EXPECT_NE(storage::view_part_stamp(other), stamp);
  EXPECT_NE(storage::view_part_stamp(key, report::DERIVATION + 1), stamp);

  // The library copied to another folder keeps every part.
  const std::filesystem::path moved = dir / "moved" / "tavrin-studio.sqlite";
  std::filesystem::create_directories(moved.parent_path());
  {
    auto source = db();
    test::copy_library(source, moved);
  }
  Guarded<StorageState> elsewhere;
  elsewhere.value.configure(moved);
  auto there = storage::composed_report_view(elsewhere, {FIRST, SECOND}, NOW, nullptr);
  ASSERT_TRUE(there && *there) << (there ? "none" : there.error());
  EXPECT_EQ((*there)->made, 0u);
  EXPECT_EQ((*there)->text, built({FIRST, SECOND}));

  // A part made under an older derivation is stale: its take is built alone until the worker makes
  // it again.
  exec("UPDATE report_view_parts SET stamp = '" + storage::view_part_stamp(key, report::DERIVATION - 1) +
       "' WHERE session_id = 'session-a'");
  DerivedWork work;
  const auto stale = composed({FIRST, SECOND}, &work);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->made, 1u);
  EXPECT_EQ(stale->text, built({FIRST, SECOND}));
  EXPECT_EQ(work.pending(), 1u);
  make_part(FIRST);
  EXPECT_EQ(value("SELECT stamp FROM report_view_parts WHERE session_id = 'session-a'"), stamp);
  EXPECT_EQ(composed({FIRST, SECOND})->made, 0u);
}

// Parts are kept packed, so that a few share a page of the derived file; one an earlier program
// kept plain is read as it is until the worker makes it again, and one that does not unpack is built.
TEST_F(ReportViewPartsTest, PartsAreKeptPackedAndPlainOnesFromBeforeStillRead) {
  make_part(FIRST);
  make_part(SECOND);
  const std::string kinds = "SELECT group_concat(typeof(part), ',') FROM report_view_parts";
  EXPECT_EQ(value(kinds), "blob,blob");
  const std::string packed = kept_bytes("report_view_parts", FIRST);
  const auto plain = unpack_text(packed);
  ASSERT_TRUE(plain);
  ASSERT_LT(packed.size(), plain->size());
  const std::string take_a = " WHERE session_id = 'session-a'";

  exec("UPDATE report_view_parts SET part = CAST(" + as_blob(*plain) + " AS TEXT)" + take_a);
  const auto from_plain = composed({FIRST, SECOND});
  ASSERT_TRUE(from_plain);
  EXPECT_EQ(from_plain->made, 0u);
  EXPECT_EQ(from_plain->text, built({FIRST, SECOND}));
  make_part(FIRST);
  EXPECT_EQ(value(kinds), "blob,blob") << "made again packed";
  EXPECT_EQ(kept_bytes("report_view_parts", FIRST), packed);
  // A row made again goes after those made before it, not back into the page its plain form filled.
  EXPECT_EQ(value("SELECT group_concat(session_id, ',') FROM (SELECT session_id FROM report_view_parts ORDER BY rowid)"),
            "session-b,session-a");

  for (const std::string& unread : {as_blob(packed.substr(0, 10)), as_blob(pack_text("not a part"))}) {
    exec("UPDATE report_view_parts SET part = " + unread + take_a);
    const auto built_alone = composed({FIRST, SECOND});
    ASSERT_TRUE(built_alone) << unread;
    EXPECT_EQ(built_alone->made, 1u) << unread;
    EXPECT_EQ(built_alone->text, built({FIRST, SECOND})) << unread;
    make_part(FIRST);
    EXPECT_EQ(kept_bytes("report_view_parts", FIRST), packed) << unread << " made again";
  }
}

TEST_F(ReportViewPartsTest, AnOpenTakeIsBuiltAloneBesideTheClosedTakesParts) {
  make_part(FIRST);
  make_part(SECOND);
  // An open take keeps no part: its periods end at the time asked.
  add_take("session-c", 8 * VIEW_PARTS_HOUR);
  snapshot(8 * VIEW_PARTS_HOUR + 10, LAYOUT, "session-c");
  move("session-c", 8 * VIEW_PARTS_HOUR + 60'000, "Keys");
  make_part("session-c");
  EXPECT_EQ(value("SELECT COUNT(*) FROM report_view_parts WHERE session_id = 'session-c'"), "0");
  for (const double now : {NOW, NOW + VIEW_PARTS_HOUR}) {
    const auto view = composed({FIRST, SECOND, "session-c"}, nullptr, now);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->made, 1u);
    EXPECT_FALSE(view->built_from);
    EXPECT_EQ(view->text, built({FIRST, SECOND, "session-c"}, now));
  }
}

// A take being captured beside a whole project's view: each ask composes the closed takes' parts and
// builds the open take alone as the worker last derived it, never waiting on the worker.
TEST_F(ReportViewPartsTest, AGrowingTakeIsReadAsItGrowsBesideTheClosedTakesParts) {
  const std::string open = "session-c";
  make_part(FIRST);
  make_part(SECOND);
  add_take(open, 8 * VIEW_PARTS_HOUR);
  snapshot(8 * VIEW_PARTS_HOUR + 10, LAYOUT, open);
  move(open, 8 * VIEW_PARTS_HOUR + 60'000, "Keys");
  make_part(open);
  int waits = 0;
  // A worker that never gets to the take: an ask that waits on it fails.
  const storage::GiveWay behind{.await_derived = [&](std::string_view) -> std::expected<void, std::string> {
    ++waits;
    return std::unexpected(std::string("the worker did not come"));
  }};
  const std::vector<std::string> takes = {FIRST, SECOND, open};
  auto ask = [&] {
    auto view = storage::composed_report_view(storage, takes, NOW, nullptr, behind);
    EXPECT_TRUE(view && *view) << (view ? "none" : view.error());
    return view && *view ? **view : storage::ComposedView{};
  };
  const auto first = ask();
  EXPECT_EQ(first.made, 1u);
  EXPECT_EQ(first.text, built(takes));

  // Its new items derived: the next ask holds them.
  move(open, 8 * VIEW_PARTS_HOUR + 120'000, "Bass");
  event("clip_created", 8 * VIEW_PARTS_HOUR + 150'000, {{"track_name", "'Keys'"}, {"clip_name", "'Hook'"}}, open);
  ASSERT_TRUE(storage::projection_part().bring_up_to_date(storage, open, storage::GiveWay{}));
  const auto grown = ask();
  EXPECT_EQ(grown.made, 1u);
  EXPECT_NE(grown.text, first.text);
  EXPECT_EQ(grown.text, built(takes));

  // Items the worker has yet to derive: the ask answers at once, as last derived.
  move(open, 8 * VIEW_PARTS_HOUR + 180'000, "Pad");
  const auto ahead = ask();
  EXPECT_EQ(ahead.made, 1u);
  EXPECT_EQ(ahead.text, grown.text);
  EXPECT_EQ(waits, 0);
}

// While a producer waits on a Report read (which builds what it lacks itself), the worker makes no
// part: the take comes back to it later.
TEST_F(ReportViewPartsTest, TheWorkerMakesNoPartWhileAReportReadIsAwaited) {
  ASSERT_TRUE(storage::projection_part().bring_up_to_date(storage, FIRST, storage::GiveWay{}));
  {
    const storage::AwaitedRead awaited;
    auto done = storage::report_view_part().bring_up_to_date(storage, FIRST, storage::GiveWay{});
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->again_after);
    EXPECT_EQ(value("SELECT COUNT(*) FROM report_view_parts"), "0");
  }
  auto done = storage::report_view_part().bring_up_to_date(storage, FIRST, storage::GiveWay{});
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->again_after);
  EXPECT_EQ(value("SELECT COUNT(*) FROM report_view_parts"), "1");
}

TEST_F(ReportViewPartsTest, NoneForTakesThatInteract) {
  make_part(FIRST);
  make_part(SECOND);
  // A take moving the first's control again: within two minutes of its last move (70 s), one burst
  // across both takes, which no part of one take holds; a moment later, apart.
  const std::vector<std::tuple<std::string, int64_t, bool>> takes = {
      {"session-c", 75'000, true},   // a few seconds after
      {"session-d", 190'000, true},  // exactly two minutes after: still one burst
      {"session-e", 190'001, false},
  };
  for (const auto& [take, at, joined] : takes) {
    add_take(take, at - 4'000, std::to_string(at + 5'000));
    snapshot(at - 3'990, LAYOUT, take);
    move(take, at, "Bass");
    make_part(take);
    const auto view = composed({FIRST, take});
    if (joined) {
      EXPECT_EQ(view, std::nullopt) << take << " moves the first take's control " << at - 70'000
                                    << " ms after it: one burst, composed from two parts";
      for (const auto& filter : {report::ViewFilter{}, report::ViewFilter{.query = "bass"}}) {
        auto lines = storage::parted_lines(storage, {FIRST, take}, NOW, filter, nullptr);
        ASSERT_TRUE(lines) << lines.error();
        EXPECT_EQ(*lines, std::nullopt) << take;
      }
    } else {
      ASSERT_TRUE(view) << take;
      EXPECT_EQ(view->text, built({FIRST, take})) << take;
    }
  }
  const auto apart = composed({"session-c", SECOND});
  ASSERT_TRUE(apart);
  EXPECT_EQ(apart->text, built({"session-c", SECOND}));
}

// Live stamps edits with its own clock, so a take's first edits may be stamped before the core
// started the take (and its last after the core ended it). Every edit stored in a take is the take's:
// its periods, its Log lines and its count hold them all, from the stored part too after a restart,
// and the composed view equals one build.
TEST_F(ReportViewPartsTest, EditsStampedOutsideTheirTakesWindowStayInItsPeriodsLinesAndCount) {
  make_part(FIRST);
  make_part(SECOND);
  constexpr int64_t START = 7 * VIEW_PARTS_HOUR;
  constexpr int64_t END = START + VIEW_PARTS_HOUR;
  // first: the first edit's stamp; last: the last edit's.
  const std::vector<std::tuple<std::string, int64_t, int64_t>> cases = {
      {"1 ms early", START - 1, START + 30 * 60'000},
      {"300 ms early", START - 300, START + 30 * 60'000},
      {"5 s early", START - 5'000, START + 30 * 60'000},
      {"1 ms late", START + 60'000, END + 1},
  };
  for (const auto& [what, first, last] : cases) {
    const std::string take = "session-" + std::to_string(START);
    exec("DELETE FROM events WHERE session_id = '" + take + "'");
    exec("DELETE FROM sessions WHERE id = '" + take + "'");
    add_take(take, START, std::to_string(END));
    move(take, first, "Bass");
    snapshot(START + 10, LAYOUT, take);
    move(take, START + 90'000, "Keys", "Cutoff");
    move(take, last, "Pad", "Volume");
    // The on-time edit after the stamped-early one joins it; the last is a period of its own.
    const std::vector<std::string> takes = {FIRST, SECOND, take};
    const std::string full = built(takes);
    const json periods = json::parse(full)["periods"];
    ASSERT_EQ(periods.size(), 4u) << what << ": " << periods.dump();
    EXPECT_EQ(periods[2]["startMs"], first) << what;
    EXPECT_EQ(periods[2]["items"].get<int>() + periods[3]["items"].get<int>(), 3) << what;
    EXPECT_EQ(periods[3]["endMs"], last) << what;
    const auto count = storage::count_sitting(storage, {take}, storage::GiveWay{});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(periods[2]["changes"].get<uint64_t>() + periods[3]["changes"].get<uint64_t>(), *count) << what;

    const std::string lines = report::lines_json(*built_report(takes), NOW, {});
    EXPECT_EQ(json::parse(lines)["periods"].size(), 4u) << what << ": " << lines;

    make_part(take);
    const auto view = composed(takes);
    ASSERT_TRUE(view) << what;
    EXPECT_EQ(view->made, 0u) << what;
    EXPECT_EQ(view->text, full) << what;
    auto parted = storage::parted_lines(storage, takes, NOW, {}, nullptr);
    ASSERT_TRUE(parted && *parted) << what;
    EXPECT_EQ(**parted, lines) << what;

    // After a restart the stored parts are read again as they were kept.
    Guarded<StorageState> restarted;
    restarted.value.configure(db_path);
    auto again = storage::composed_report_view(restarted, takes, NOW, nullptr);
    ASSERT_TRUE(again && *again) << what;
    EXPECT_EQ((*again)->made, 0u) << what;
    EXPECT_EQ((*again)->text, full) << what;
  }
}

// The Log's filtered lines and the evidence pages, told take by take (a closed take's part, a stale
// one and an open one), are those of one report of all the takes, whatever the filter and page.
TEST_F(ReportViewPartsTest, LinesAndItemsTakeByTakeAreThoseOfOneBuild) {
  move(FIRST, 80'000, "Pad", "Cutoff");
  move(SECOND, 5 * VIEW_PARTS_HOUR + 30 * 60'000, "Keys", "Cutoff");
  event("clip_created", 5 * VIEW_PARTS_HOUR + 40 * 60'000, {{"track_name", "'Keys'"}, {"clip_name", "'Verse'"}}, SECOND);
  add_take("session-c", 8 * VIEW_PARTS_HOUR);
  snapshot(8 * VIEW_PARTS_HOUR + 10, LAYOUT, "session-c");
  move("session-c", 8 * VIEW_PARTS_HOUR + 60'000, "Keys");
  move("session-c", 8 * VIEW_PARTS_HOUR + 90'000, "Pad", "Cutoff");
  make_part(FIRST);
  const std::vector<std::string> takes = {"session-c", FIRST, SECOND};
  const auto report = built_report(takes);
  ASSERT_TRUE(report);
  const json view = json::parse(report::view_json(*report, NOW));

  std::vector<report::ViewFilter> filters = {{}, {.query = "cutoff"}, {.query = "  KEYS "}, {.query = "no such words"},
                                             {.track = "track:nope"}, {.work = "work:nope"}};
  for (const auto& t : view["tracks"]) {
    filters.push_back({.track = t["id"]});
    filters.push_back({.query = "cutoff", .track = t["id"]});
  }
  for (const auto& w : view["works"]) filters.push_back({.work = w["id"]});
  ASSERT_GE(filters.size(), 12u) << view.dump();
  const std::size_t periods = view["periods"].size();
  ASSERT_GE(periods, 4u) << view.dump();
  for (const auto& filter : filters) {
    const std::string what = filter.query + "|" + filter.track + "|" + filter.work;
    auto lines = storage::parted_lines(storage, takes, NOW, filter, nullptr);
    ASSERT_TRUE(lines && *lines) << what;
    EXPECT_EQ(**lines, report::lines_json(*report, NOW, filter)) << what;
    std::vector<report::ItemSelection> selections;
    for (std::size_t p = 0; p <= periods; ++p) selections.push_back({.period = p, .filter = filter});
    for (const char* type : {"writing", "arrangement", "sound", "mixing", "other", "none"})
      selections.push_back({.type = type, .filter = filter});
    for (const auto& selection : selections)
      for (const auto& page : {report::ItemPage{0, 1000}, report::ItemPage{1, 2}, report::ItemPage{3, 1}}) {
        auto items = storage::parted_items(storage, takes, NOW, selection, page, nullptr);
        ASSERT_TRUE(items && *items) << what;
        EXPECT_EQ(**items, report::items_json(*report, NOW, selection, page))
            << what << " period " << selection.period.value_or(99) << " type " << selection.type.value_or("-")
            << " from " << page.offset;
      }
  }
}

// The Log's text filter matches what the worker keeps of each closed take: with every kept search
// part current no take is read, and a take whose part is stale is built alone beside the others'.
// Either way the lines are those of one build.
TEST_F(ReportViewPartsTest, ATextFilterReadsTheKeptSearchPartsAndBuildsOnlyStaleTakes) {
  move(FIRST, 80'000, "Pad", "Cutoff");
  event("clip_created", 5 * VIEW_PARTS_HOUR + 40 * 60'000, {{"track_name", "'Keys'"}, {"clip_name", "'Verse'"}}, SECOND);
  // Moves more than fifteen minutes apart: the second take has two periods.
  move(SECOND, 5 * VIEW_PARTS_HOUR + 30 * 60'000, "Bass", "Cutoff");
  // More items in a period and more texts in a take than one digit of the kept form holds.
  for (int n = 0; n < 40; ++n) move(SECOND, 5 * VIEW_PARTS_HOUR + 31 * 60'000 + n * 1'000, "Keys", "Macro " + std::to_string(n));
  const std::vector<std::string> takes = {SECOND, FIRST};
  std::atomic<int> reads = 0;
  const storage::GiveWay counted{.stepping = [&] { ++reads; }};
  auto lines = [&](const report::ViewFilter& filter, const storage::GiveWay* way = nullptr) {
    auto told = storage::parted_lines(storage, takes, NOW, filter, nullptr, way ? *way : counted);
    EXPECT_TRUE(told && *told) << (told ? "none" : told.error());
    return told && *told ? **told : std::string();
  };
  make_part(FIRST);
  make_part(SECOND);
  const auto report = built_report(takes);
  ASSERT_TRUE(report);
  const json view = json::parse(report::view_json(*report, NOW));
  std::vector<report::ViewFilter> filters = {{.query = "bass"}, {.query = "  CUTOFF "}, {.query = "verse"}, {.query = "macro 3"},
                                             {.query = "drive"}, {.query = "0.7"},      {.query = "no such words"},
                                             {.query = "bass", .track = "track:nope"}};
  for (const auto& t : view["tracks"]) filters.push_back({.query = "cutoff", .track = t["id"]});
  for (const auto& w : view["works"]) filters.push_back({.query = "keys", .work = w["id"]});
  for (const auto& filter : filters) {
    const std::string what = filter.query + "|" + filter.track + "|" + filter.work;
    reads = 0;
    EXPECT_EQ(lines(filter), report::lines_json(*report, NOW, filter)) << what;
    EXPECT_EQ(reads, 0) << what;
  }
  EXPECT_EQ(json::parse(lines({.query = "cutoff"}))["periods"].size(), 2u);

  // The lines really come from the kept text, kept packed: a word changed there (its length kept)
  // is found.
  const std::string take_b = " WHERE session_id = 'session-b'";
  const std::string packed = kept_bytes("report_search_parts", SECOND);
  auto plain = unpack_text(packed);
  ASSERT_TRUE(plain);
  ASSERT_LT(packed.size(), plain->size());
  for (std::size_t at = plain->find("verse"); at != std::string::npos; at = plain->find("verse", at)) (*plain)[at + 1] = 'x';
  exec("UPDATE report_search_parts SET part = " + as_blob(pack_text(*plain)) + take_b);
  EXPECT_EQ(json::parse(lines({.query = "vxrse"}))["periods"].size(), 1u);

  // The first take changed: it alone is read, and once (its part and its lines come from one
  // build); the second still answers from its kept text. Each read of the take asks the worker,
  // here one that answers at once (the take is read as it last derived it).
  move(FIRST, 100'000, "Keys");
  std::atomic<int> first_reads = 0, other_reads = 0;
  const storage::GiveWay worker_behind{.await_derived = [&](std::string_view take) -> std::expected<void, std::string> {
    ++(take == FIRST ? first_reads : other_reads);
    return {};
  }};
  for (const auto& [query, periods] : {std::pair{"vxrse", 1u}, std::pair{"keys", 2u}}) {
    first_reads = 0;
    EXPECT_EQ(json::parse(lines({.query = query}, &worker_behind))["periods"].size(), periods) << query;
    EXPECT_EQ(first_reads, 1) << query;
    EXPECT_EQ(other_reads, 0) << query;
  }
  EXPECT_EQ(lines({.query = "drive"}), report::lines_json(*built_report(takes), NOW, {.query = "drive"}));

  // Kept text that does not read back is built instead (packed but not a part, cut short, or kept
  // unpacked as before parts were packed), as is a take whose search part is missing (the worker
  // makes it, even where the view part is current).
  const std::string broken = pack_text(std::string(report::SEARCH_PART_VERSION) + "\n1\n9");
  for (const std::string& unread : {as_blob(broken), std::string("'search 3\n1\n9'"), as_blob(packed.substr(0, 20))}) {
    exec("UPDATE report_search_parts SET part = " + unread + take_b);
    make_part(FIRST);
    EXPECT_EQ(lines({.query = "verse"}), report::lines_json(*built_report(takes), NOW, {.query = "verse"})) << unread;
  }
  exec("DELETE FROM report_search_parts");
  make_part(FIRST);
  make_part(SECOND);
  EXPECT_EQ(value("SELECT COUNT(*) FROM report_search_parts"), "2");
  reads = 0;
  EXPECT_EQ(lines({.query = "verse"}), report::lines_json(*built_report(takes), NOW, {.query = "verse"}));
  EXPECT_EQ(reads, 0);
}

}  // namespace
}  // namespace tavrin
