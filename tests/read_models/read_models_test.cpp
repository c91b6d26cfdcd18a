/*
 * Fills a library with hand-written rows and checks what the storage reads return for them:
 * moments, clip arrivals, note edits, saves, script versions and change counts. The fixture's
 * writers put events in with ids that count up from 1 in order of writing, so expected names such
 * as "save-2" or "clip-event-43" follow from the order of the calls in a test. A test then reads
 * through the library state and compares order, values, error texts or the exact JSON. Two suites
 * check query plans as well, since a read on the wrong index would still return the right rows.
 * The tests of id shares, placeholders and argument parsing need no library.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <limits>
#include <stdexcept>
#include <set>
#include <variant>

#include <nlohmann/json.hpp>

#include "capture/event_range.hpp"
#include "projection/projection_reads.hpp"
#include "projection/typed_events.hpp"
#include "read_models/change_counts.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"
#include "read_models/id_list.hpp"
#include "read_models/observed_saves.hpp"
#include "read_models/read_models_fixture.hpp"

namespace tavrin {
namespace {

using nlohmann::json;
using test::ReadModelTest;

// Keeps the order of the records, so comparing the result with a list checks sorting and filtering
// at once.
std::vector<std::string> ids_of(const auto& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.id);
  return out;
}

// The counts cover a list with no separator, one with separators and one with two-digit numbers.
// For 12 the last 8 characters are compared, which is the length of "?11, ?12".
TEST(PlaceholderList, IsBuiltFromTheCountOnly) {
  EXPECT_EQ(storage::placeholder_list(1), "?1");
  EXPECT_EQ(storage::placeholder_list(3), "?1, ?2, ?3");
  EXPECT_EQ(storage::placeholder_list(12).substr(storage::placeholder_list(12).size() - 8), "?11, ?12");
}

// A scope's keys line up with its takes only if the shares come back whole and in order; a cold
// read gains only if they run at once.
TEST(ReadInShares, GivesEveryIdOnceInOrderFromSharesReadAtOnce) {
  // The counts reach both ends of the clamp below: 0 and 10 ids give 1 share, 64 give 2, 100 give
  // 3, and 500 would give 15 but stop at 4.
  for (const std::size_t count : {0, 10, 64, 100, 500}) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back("take-" + std::to_string(i));
    const std::size_t expected_shares = std::clamp<std::size_t>(count / 32, 1, 4);
    // Opens once as many shares have started as are expected. A share waits on it before
    // returning, so shares run one after another could not get past the first.
    std::latch all_running{static_cast<std::ptrdiff_t>(expected_shares)};
    auto shares = storage::read_in_shares(ids, [&](const std::vector<std::string>& share) -> std::expected<std::vector<std::string>, std::string> {
      all_running.count_down();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The deadline turns a sequential read into an error after ten seconds instead of a test
      // that hangs. try_wait may return false even when the count is zero, which the loop absorbs
      // by asking again.
      while (!all_running.try_wait())
        if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("read one after another"));
      return share;
    });
    // An empty id list still gives one share, which is empty, so the callback runs for it too.
    ASSERT_EQ(shares.size(), expected_shares) << count;
    std::vector<std::string> joined;
    for (const auto& share : shares) {
      ASSERT_TRUE(share) << share.error();
      joined.insert(joined.end(), share->begin(), share->end());
    }
    // Joining the shares in the order returned must give back the input, which rules out lost,
    // repeated and reordered ids in one comparison.
    EXPECT_EQ(joined, ids) << count;
  }
}

// An exception thrown inside a share must come back as that share's error text, not leave the call
// or spoil its neighbours.
TEST(ReadInShares, AShareThatThrowsGivesItsErrorAndTheOthersTheirRows) {
  std::vector<std::string> ids;
  for (int i = 0; i < 128; ++i) ids.push_back(std::to_string(i));
  auto shares = storage::read_in_shares(ids, [](const std::vector<std::string>& share) -> std::expected<std::size_t, std::string> {
    // 128 ids make four shares of 32, starting at "0", "32", "64" and "96", so the one that throws
    // is the third, index 2 below.
    if (share.front() == "64") throw std::runtime_error("disk gone");
    return share.size();
  });
  ASSERT_EQ(shares.size(), 4u);
  EXPECT_EQ(shares[0], 32u);
  ASSERT_FALSE(shares[2]);
  EXPECT_EQ(shares[2].error(), "disk gone");
  EXPECT_EQ(shares[3], 32u);
}

// ---- creative moments

TEST_F(ReadModelTest, MomentsSortByStartOrCreationThenCreation) {
  // The sort key is the start, or the creation time where there is no start. That gives early
  // 4000, no-start 5000 and both late ones 6000, where creation 1 comes before creation 2.
  moment("late", "6000", 2);
  moment("no-start", "NULL", 5000);
  moment("early", "4000", 9);
  moment("late-first", "6000", 1);  // same sort key as "late", created earlier
  // With start 1 this moment would head the list if the read did not keep to the take.
  moment("elsewhere", "1", 1, "NULL", OTHER);
  auto moments = storage::list_creative_moments(state, TAKE);
  ASSERT_TRUE(moments) << moments.error();
  EXPECT_EQ(ids_of(*moments), (std::vector<std::string>{"early", "no-start", "late-first", "late"}));
  for (const auto& m : *moments) EXPECT_EQ(m.session_id, TAKE);
}

TEST_F(ReadModelTest, MomentTagsReadOnlyAsArraysOfStrings) {
  // The first of each pair is an SQL literal, the second the tags expected. Anything but an array
  // made up of strings reads as no tags; ["a",1] loses its valid "a" as well and is not cut down
  // to it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"NULL", {}},
      {"'not json'", {}},
      {"'{\"a\":\"b\"}'", {}},
      {"'[\"a\",1]'", {}},
      {"'[]'", {}},
      {"'[\"drums\",\"keeper idea\"]'", {"drums", "keeper idea"}},
  };
  // The start is the index of the case, so the moments come back in the order of the table and can
  // be compared by position.
  for (std::size_t i = 0; i < cases.size(); ++i) moment("m" + std::to_string(i), std::to_string(i), 1, cases[i].first);
  auto moments = storage::list_creative_moments(state, TAKE);
  ASSERT_TRUE(moments) << moments.error();
  ASSERT_EQ(moments->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ((*moments)[i].tags, cases[i].second) << cases[i].first;
}

TEST_F(ReadModelTest, MomentTargetsStayWithTheirMomentAndTake) {
  // Type and confidence outside the usual words must come through unchanged, not be refused or
  // replaced.
  moment("a", "1", 1, "NULL", TAKE, "weird_kind", "odd_grade");
  moment("b", "2", 1);
  // This moment of the other take shares both its start and its target t1 with "a", so a read that
  // matched targets by anything but the moment would show up in the counts below.
  moment("other", "1", 1, "NULL", OTHER);
  target("a", "track", "t1");
  target("a", "scene", "s9");  // outside the vocabulary: passed through
  target("other", "track", "t1");
  auto moments = storage::list_creative_moments(state, TAKE);
  ASSERT_TRUE(moments) << moments.error();
  ASSERT_EQ(moments->size(), 2u);
  auto& a = (*moments)[0];
  EXPECT_EQ(a.type, "weird_kind");
  EXPECT_EQ(a.confidence, "odd_grade");
  // The size is checked before the set is built, because a set would hide a target listed twice.
  ASSERT_EQ(a.targets.size(), 2u);
  // Collected into a set because the order of targets within a moment is not part of what is
  // checked.
  std::set<std::pair<std::string, std::string>> got;
  for (auto& t : a.targets) got.insert({t.target_type, t.target_id});
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{{"track", "t1"}, {"scene", "s9"}}));
  EXPECT_TRUE((*moments)[1].targets.empty());

  // A take that has no moments, here one that was never added, is an empty list and not an error.
  auto empty = storage::list_creative_moments(state, "session-none");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ReadModelTest, MomentJsonKeepsKeyOrderAndNulls) {
  // Written out in full because moment() leaves the note NULL, while this row needs a note beside
  // a missing end time.
  exec("INSERT INTO creative_moments (id, session_id, title, type, timeline_start_ms, timeline_end_ms, note, tags, "
       "confidence, created_at_ms, updated_at_ms) VALUES ('m', 'session-1000', 'Bass', 'sound_design', 10, NULL, "
       "'warm', '[\"x\"]', 'keeper', 5, 6)");
  target("m", "device", "d1");
  auto moments = storage::list_creative_moments(state, TAKE);
  ASSERT_TRUE(moments);
  // Compared as text, since comparing parsed JSON would not notice keys in another order.
  EXPECT_EQ(schema_projection::to_json_text(*moments),
            R"([{"id":"m","session_id":"session-1000","title":"Bass","type":"sound_design","timeline_start_ms":10,)"
            R"("timeline_end_ms":null,"note":"warm","tags":["x"],"confidence":"keeper","created_at_ms":5,)"
            R"("updated_at_ms":6,"targets":[{"target_type":"device","target_id":"d1"}]}])");
}

TEST_F(ReadModelTest, MomentRowFailuresNameTheirStage) {
  // A sound row stands beside the bad one to show that one unreadable row fails the whole read,
  // with no partial list returned.
  moment("fine", "1", 1);
  // SQLite keeps text that is not a number as text even in an integer column, so the insert goes
  // through and the failure appears when the row is read.
  exec("INSERT INTO creative_moments (id, session_id, title, type, confidence, created_at_ms, updated_at_ms) "
       "VALUES ('bad', 'session-1000', 'T', 'arrangement', 'rough', 'yesterday', 1)");
  auto moments = storage::list_creative_moments(state, TAKE);
  ASSERT_FALSE(moments);
  EXPECT_TRUE(moments.error().starts_with("Failed to collect creative_moments: ")) << moments.error();

  // The bad moment has to go first, otherwise the read would stop at the moments and never reach
  // the targets.
  exec("DELETE FROM creative_moments WHERE id = 'bad'");
  // X'00' is a blob, which SQLite does not turn into text on storing, so the target's id has the
  // wrong type when it is read.
  exec("INSERT INTO creative_moment_targets (moment_id, target_type, target_id) VALUES ('fine', 'track', X'00')");
  auto targets = storage::list_creative_moments(state, TAKE);
  ASSERT_FALSE(targets);
  EXPECT_TRUE(targets.error().starts_with("Failed to read moment target: ")) << targets.error();

  StorageState unconfigured;
  EXPECT_EQ(storage::list_creative_moments(unconfigured, TAKE).error(), NOT_CONFIGURED);
}

// ---- clip timeline

TEST_F(ReadModelTest, ClipTimelineTakesOnlyClipArrivalsInTimeThenIdOrder) {
  // These six share one millisecond and differ in type, so their order in the result can only come
  // from their ids, which follow this list.
  for (const char* type : {"sample_added", "audio_clip_added", "midi_clip_created", "audio_clip_recorded",
                           "midi_clip_recorded", "clip_created"})
    event(type, 3000, {{"clip_name", lit(type)}});
  // Neither a deletion nor a parameter change is a clip's arrival. At 1500 they would come first
  // in the result if they were let in.
  event("clip_deleted", 1500);
  event("parameter_changed", 1500);
  // Written after the six but earlier in time, so it must come first: time decides before id.
  event("clip_created", 2000, {{"track_name", "'Bass'"}, {"track_id", "'7'"}, {"sample_name", "'kick.wav'"}});
  event("clip_created", 1000, {}, OTHER);
  auto clips = storage::get_timeline_clip_events(state, TAKE);
  ASSERT_TRUE(clips) << clips.error();
  // Six arrivals at 3000 and the one at 2000; the other take's clip at 1000 is left out.
  ASSERT_EQ(clips->size(), 7u);
  EXPECT_EQ((*clips)[0].event_type, "clip_created");
  EXPECT_EQ((*clips)[0].track_name, "Bass");
  EXPECT_EQ((*clips)[0].track_id, "7");
  EXPECT_EQ((*clips)[0].sample_name, "kick.wav");
  EXPECT_EQ((*clips)[0].changed_at_ms, 2000u);
  std::vector<std::string> same_time;
  for (std::size_t i = 1; i < clips->size(); ++i) same_time.push_back(*(*clips)[i].clip_name);
  EXPECT_EQ(same_time, (std::vector<std::string>{"sample_added", "audio_clip_added", "midi_clip_created",
                                                 "audio_clip_recorded", "midi_clip_recorded", "clip_created"}));
}

TEST_F(ReadModelTest, ClipArrangementFieldsComeFromThePayload) {
  // The fixed id 42 makes the following events 43, 44 and 45, as SQLite continues from the highest
  // id. The start is the whole number 16 and the end 20.5, to see how both are printed.
  exec("INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description, "
       "created_at_ms, payload) VALUES (42, 'session-1000', 'p', 's', 'midi_clip_created', 10, 'T', 'D', 10, "
       "'{\"arrangement_start_beats\":16,\"arrangement_end_beats\":20.5,\"observed_arrangement_position\":\"5.1.1\","
       "\"observed_arrangement_beats\":16.25}')");
  // Three payloads that are less than complete: a position that is a number reads as null, text
  // that is not JSON leaves the four arrangement fields null, and an empty string is kept.
  event("midi_clip_created", 20, {{"payload", lit(R"({"observed_arrangement_position":5})")}});
  event("midi_clip_created", 30, {{"payload", "'not json'"}});
  event("midi_clip_created", 40, {{"payload", lit(R"({"observed_arrangement_position":""})")}});
  auto clips = storage::get_timeline_clip_events(state, TAKE);
  ASSERT_TRUE(clips) << clips.error();
  ASSERT_EQ(clips->size(), 4u);
  auto text = schema_projection::to_json_text(*clips);
  auto parsed = json::parse(text);
  EXPECT_EQ(parsed[0]["id"], "clip-event-42");
  // Searched for in the raw text because parsed JSON treats 16 and 16.0 as equal. The whole number
  // from the payload must be written as a decimal.
  EXPECT_NE(text.find(R"("arrangement_start_beats":16.0,"arrangement_end_beats":20.5,"changed_at_ms":10})"),
            std::string::npos)
      << text;
  EXPECT_EQ(parsed[0]["observed_arrangement_position"], "5.1.1");
  EXPECT_TRUE(parsed[1]["observed_arrangement_position"].is_null());
  for (const char* key : {"observed_arrangement_position", "observed_arrangement_beats", "arrangement_start_beats",
                          "arrangement_end_beats"})
    EXPECT_TRUE(parsed[2][key].is_null()) << key;
  EXPECT_EQ(parsed[3]["observed_arrangement_position"], "");  // an empty position is still a position
  // Pins the key order and the nulls of a row whose optional fields are missing. It goes in as a
  // list of one because the text is that of a list.
  EXPECT_EQ(schema_projection::to_json_text(std::vector{(*clips)[1]}),
            R"([{"id":"clip-event-43","event_type":"midi_clip_created","track_name":null,"track_id":null,)"
            R"("clip_name":null,"sample_name":null,"observed_arrangement_position":null,)"
            R"("observed_arrangement_beats":null,"arrangement_start_beats":null,"arrangement_end_beats":null,)"
            R"("changed_at_ms":20}])");
}

TEST_F(ReadModelTest, ClipRowFailureFailsTheRead) {
  // A readable clip comes before the bad one, yet the result must be the error and not the first
  // clip alone.
  event("clip_created", 10);
  event("clip_created", 20, {{"clip_name", "X'00'"}});  // bytes where a name belongs
  auto clips = storage::get_timeline_clip_events(state, TAKE);
  ASSERT_FALSE(clips);
  EXPECT_TRUE(clips.error().starts_with("Failed to collect timeline clip events: ")) << clips.error();
}

// A take's note edits and clip arrivals are found on the type index, or for a page shorter than
// their count on the time index; either way a page holds the same events in (time, id) order,
// ties at one millisecond by id across types, none of another take's or past the stored ones.
TEST_F(ReadModelTest, NoteEditsAndClipsOfAPageKeepTimeThenIdOrderOnEitherIndex) {
  // The edits share one payload, so nothing but take, time and id tells them apart.
  const std::string notes = lit(R"({"clip_name": "A", "note_count": 1})");
  event("clip_notes_changed", 10, {{"payload", notes}});         // 1
  event("midi_clip_created", 10);                                // 2
  event("clip_notes_changed", 10, {{"payload", notes}}, OTHER);  // 3
  event("clip_created", 10, {}, OTHER);                          // 4
  event("clip_notes_changed", 20, {{"payload", notes}});         // 5
  event("clip_notes_changed", 10, {{"payload", notes}});         // 6
  event("clip_created", 10);                                     // 7: sorts before 2 by type, after it by id
  event("clip_created", 5);                                      // 8
  event("clip_notes_changed", 10, {{"payload", notes}});         // 9
  event("parameter_changed", 10);                                // 10
  for (int64_t at : {30, 31, 32}) event("clip_notes_changed", at, {{"payload", notes}});  // 11 to 13
  for (int64_t at : {40, 41, 42}) event("sample_added", at);                              // 14 to 16

  constexpr int64_t LEAST = std::numeric_limits<int64_t>::min(), MOST = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    // As the cases below use it, a range holds a time and id to start after, a time and id to end
    // at, and the highest stored id to include. The start is exclusive and the end inclusive: from
    // (10, 1) to (10, 7) leaves out event 1 and takes event 7.
    storage::EventRange range;
    std::vector<int> notes;
    const char* notes_index;
    std::vector<int> clips;
    const char* clips_index;
  };
  // Positions compare by time first and id second, so event 5 at 20 ms follows event 9 at 10 ms.
  // The last case tells the two indexes apart: its page holds six events of the take (7, 9, 10, 5,
  // 11, 12). That is fewer than the take's seven note edits, so those go by time, but not fewer
  // than its six clip arrivals, so those stay on the type index.
  const std::vector<Case> cases = {
      {"whole take", {LEAST, LEAST, MOST, MOST, MOST}, {1, 6, 9, 5, 11, 12, 13}, "type", {8, 2, 7, 14, 15, 16}, "type"},
      {"stored up to 9", {LEAST, LEAST, MOST, MOST, 9}, {1, 6, 9, 5}, "type", {8, 2, 7}, "type"},
      {"within one millisecond", {10, 1, 10, 7, MOST}, {6}, "time", {2, 7}, "time"},
      {"within one millisecond, stored up to 6", {10, 1, 10, 7, 6}, {6}, "time", {2}, "time"},
      {"from inside a millisecond", {10, 6, MOST, MOST, 12}, {9, 5, 11, 12}, "time", {7}, "type"},
  };
  auto connection = state.open_connection();
  ASSERT_TRUE(connection) << connection.error();
  // Which index the read is planned on: the time index for a page's bounds, or the type index.
  auto index_of = [&](const char* types, const storage::EventRange* range) -> std::string {
    // The condition is built by the same function for a page and for a whole take; a null range
    // means no page. Errors are returned as text, so a failure shows its reason in the comparison
    // instead of an index name.
    auto where = storage::typed_events_where(*connection, TAKE, types, range);
    if (!where) return where.error();
    auto plan = connection->prepare("EXPLAIN QUERY PLAN SELECT id FROM events WHERE " + *where);
    if (!plan) return plan.error();
    // Column 3 of a query plan row is its description. The rows are gathered into one text because
    // a plan may have several steps.
    std::string details;
    while (plan->step().value_or(false)) details += std::string(plan->text_view(3)) + "\n";
    // The plan names the columns it searches by. Bounds on time show the time index, while an
    // equality on the event type shows the type index.
    if (details.find("(session_id=? AND timestamp_ms>? AND timestamp_ms<?)") != std::string::npos) return "time";
    if (details.find("(session_id=? AND event_type=?)") != std::string::npos) return "type";
    // A plan that matches neither is returned whole, so the failed comparison prints what SQLite
    // chose.
    return details;
  };
  for (const auto& c : cases) {
    auto edits = storage::get_note_edits_in(state, TAKE, c.range);
    ASSERT_TRUE(edits) << c.name << ": " << edits.error();
    std::vector<std::string> want_notes, want_clips;
    // Ids in the results are the event's id behind a prefix, "note-edit-" or "clip-event-", so the
    // tables can list plain numbers.
    for (int id : c.notes) want_notes.push_back("note-edit-" + std::to_string(id));
    for (int id : c.clips) want_clips.push_back("clip-event-" + std::to_string(id));
    EXPECT_EQ(ids_of(*edits), want_notes) << c.name;
    auto clips = storage::get_timeline_clip_events_in(state, TAKE, c.range);
    ASSERT_TRUE(clips) << c.name << ": " << clips.error();
    EXPECT_EQ(ids_of(*clips), want_clips) << c.name;
    // Checked apart from the rows, because the rows must be equal whichever index is used and
    // cannot reveal the choice.
    EXPECT_EQ(index_of("'clip_notes_changed'", &c.range), c.notes_index) << c.name;
    EXPECT_EQ(index_of(storage::CLIP_EVENT_TYPES_SQL, &c.range), c.clips_index) << c.name;
  }
  // Without a page, the same as the whole take's page, on the type index.
  EXPECT_EQ(index_of("'clip_notes_changed'", nullptr), "type");
  EXPECT_EQ(index_of(storage::CLIP_EVENT_TYPES_SQL, nullptr), "type");
  // The first case's range is unbounded on each side, so reading by it must agree with the call
  // that takes no range.
  auto edits = storage::get_note_edits(state, TAKE);
  ASSERT_TRUE(edits) << edits.error();
  EXPECT_EQ(ids_of(*edits), ids_of(*storage::get_note_edits_in(state, TAKE, cases[0].range)));
  auto clips = storage::get_timeline_clip_events(state, TAKE);
  ASSERT_TRUE(clips) << clips.error();
  EXPECT_EQ(ids_of(*clips), ids_of(*storage::get_timeline_clip_events_in(state, TAKE, cases[0].range)));
}

// ---- observed saves

TEST_F(ReadModelTest, SavesOfSeveralTakesInterleaveByTime) {
  // Written out of time order, and with the other take's save at 300 before this take's, so that
  // the tie at 300 is settled by id (1 before 4) and not by the order of the takes in the request.
  event("project_saved", 300, {}, OTHER);
  event("project_saved", 100);
  event("project_saved", 200, {}, OTHER);
  event("project_saved", 300);
  event("heartbeat", 150);
  // An unknown take among the ids adds nothing and does not fail the read of the others.
  auto saves = storage::get_observed_saves(state, {TAKE, "session-nope", OTHER});
  ASSERT_TRUE(saves) << saves.error();
  std::vector<std::pair<std::string, uint64_t>> got;
  for (auto& s : *saves) got.push_back({s.session_id, s.saved_at_ms});
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>{
                     {TAKE, 100}, {OTHER, 200}, {OTHER, 300}, {TAKE, 300}}));
  // The id is "save-" and the event's id. The earliest save, at 100, was the second event written.
  EXPECT_EQ((*saves)[0].id, "save-2");
}

// The saves are found through the takes' event types, not by walking every event of each take in
// time order (a long take's whole table read from disk for a handful of saves).
TEST_F(ReadModelTest, SavesAreReadThroughTheEventTypeIndex) {
  auto connection = state.open_connection();
  ASSERT_TRUE(connection) << connection.error();
  // Both a single take and several are planned, since SQLite may plan a list of one value
  // differently from a longer one.
  for (const std::size_t takes : {1u, 3u}) {
    auto plan = connection->prepare("EXPLAIN QUERY PLAN " + storage::observed_saves_sql(takes));
    ASSERT_TRUE(plan) << plan.error();
    std::string details;
    while (plan->step().value_or(false)) details += std::string(plan->text_view(3)) + "\n";
    // The type has to be part of the index search itself. A search by take alone would find the
    // same saves after reading through the rest of its events.
    EXPECT_NE(details.find("(session_id=? AND event_type=?)"), std::string::npos) << takes << " takes: " << details;
  }
}

TEST_F(ReadModelTest, SavedPathFallsBackThroughThreeKeys) {
  // Each pair is a payload and the path expected from it. A blank project_path gives way to
  // file_path, then projectPath, but a path that is used keeps its surrounding spaces. Numbers,
  // empty text, arrays, broken JSON and a NULL payload give no path.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {R"({"project_path":"/a/Song.als","file_path":"/b.als"})", "/a/Song.als"},
      {R"({"project_path":"   ","file_path":"/b/Song.als"})", "/b/Song.als"},
      {R"({"projectPath":"/c/Song.als"})", "/c/Song.als"},
      {R"({"project_path":5})", std::nullopt},
      {R"({"project_path":" /d/Song.als "})", " /d/Song.als "},
      {R"({"file_path":""})", std::nullopt},
      {R"(["/e.als"])", std::nullopt},
      {"not json", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // The timestamp is the index of the case, so the saves come back in the order of the table.
  for (std::size_t i = 0; i < cases.size(); ++i)
    event("project_saved", static_cast<int64_t>(i), {{"payload", cases[i].first ? lit(*cases[i].first) : "NULL"}});
  auto saves = storage::get_observed_saves(state, {TAKE});
  ASSERT_TRUE(saves) << saves.error();
  ASSERT_EQ(saves->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ((*saves)[i].als_path, cases[i].second) << cases[i].first.value_or("NULL");
  // Case 3 was the fourth event written, at time 3, hence save-4 and saved_at_ms 3.
  EXPECT_EQ(schema_projection::to_json_text(std::vector{(*saves)[3]}),
            R"([{"id":"save-4","session_id":"session-1000","als_path":null,"saved_at_ms":3}])");
}

TEST_F(ReadModelTest, IdListsAreBoundAndEmptyListsNeverOpenTheLibrary) {
  // One save and one bridge start are stored so that a statement altered by the ids further down
  // would have something to return.
  event("project_saved", 1);
  event("bridge_started", 1);
  // A state with no library configured cannot be read from, so success with an empty list shows
  // that the call returned before opening anything. The same state with one id gives the error.
  StorageState unconfigured;
  auto no_saves = storage::get_observed_saves(unconfigured, {});
  ASSERT_TRUE(no_saves);
  EXPECT_TRUE(no_saves->empty());
  auto no_versions = storage::get_capture_script_versions(unconfigured, {});
  ASSERT_TRUE(no_versions);
  EXPECT_TRUE(no_versions->empty());
  EXPECT_EQ(storage::get_observed_saves(unconfigured, {TAKE}).error(), NOT_CONFIGURED);

  // Text that would change the statement if it were pasted into it matches nothing.
  const std::vector<std::string> hostile = {"x') OR 1=1 --", "' OR session_id <> '"};
  auto saves = storage::get_observed_saves(state, hostile);
  ASSERT_TRUE(saves) << saves.error();
  EXPECT_TRUE(saves->empty());
  auto versions = storage::get_capture_script_versions(state, hostile);
  ASSERT_TRUE(versions) << versions.error();
  EXPECT_TRUE(versions->empty());
}

// ---- script versions

TEST_F(ReadModelTest, ScriptVersionsOnePerBridgeStart) {
  // The starts cover a plain version, a number, blank text and no version given at all; the last
  // three must still be listed, with a null version. The heartbeat carries a version too but is
  // not a bridge start.
  event("bridge_started", 10, {{"payload", lit(R"({"script_version":"0.14.1"})")}});
  event("bridge_started", 20, {{"payload", lit(R"({"script_version":14})")}});
  event("bridge_started", 30, {{"payload", lit(R"({"script_version":"  "})")}});
  event("bridge_started", 40);
  event("bridge_started", 15, {{"payload", lit(R"({"script_version":" 0.13.3"})")}}, OTHER);
  event("heartbeat", 50, {{"payload", lit(R"({"script_version":"9"})")}});
  auto versions = storage::get_capture_script_versions(state, {OTHER, TAKE, "session-none"});
  ASSERT_TRUE(versions) << versions.error();
  using V = storage::CaptureScriptVersion;
  // Ordered by time across takes, 10, 15, 20, 30, 40, and not by the order of the ids asked for.
  // The space in front of 0.13.3 is kept.
  EXPECT_EQ(*versions, (std::vector<V>{{TAKE, "0.14.1"},
                                       {OTHER, " 0.13.3"},
                                       {TAKE, std::nullopt},
                                       {TAKE, std::nullopt},
                                       {TAKE, std::nullopt}}));
  EXPECT_EQ(storage::to_json_text(std::vector{(*versions)[2]}), R"([{"session_id":"session-1000","script_version":null}])");
}

// ---- change counts

TEST_F(ReadModelTest, ChangeCountsSaveSkipsUnknownTakesAndKeepsTheLaterDuplicate) {
  using C = storage::SessionChangeCount;
  // Three entries leave one row: the unknown take is skipped without failing the save, and the
  // second entry for the same take replaces the first, so s2 with 7 remains.
  auto saved = storage::save_session_change_counts(state, {{TAKE, "s1", 4}, {"session-none", "s", 9}, {TAKE, "s2", 7}});
  ASSERT_TRUE(saved) << saved.error();
  auto counts = storage::get_session_change_counts(state);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (std::vector<C>{{TAKE, "s2", 7}}));
  EXPECT_NE(value("SELECT computed_at_ms FROM session_change_counts"), "0");

  // A later save overwrites the row of a take already counted and adds one for a take that was
  // not.
  ASSERT_TRUE(storage::save_session_change_counts(state, {{TAKE, "s3", 1}, {OTHER, "o", 2}}));
  counts = storage::get_session_change_counts(state);
  ASSERT_TRUE(counts);
  // Sorted here because the read's own order is not part of what is checked.
  std::sort(counts->begin(), counts->end(), [](const C& a, const C& b) { return a.session_id < b.session_id; });
  EXPECT_EQ(*counts, (std::vector<C>{{TAKE, "s3", 1}, {OTHER, "o", 2}}));

  EXPECT_TRUE(storage::save_session_change_counts(state, {}));  // an empty transaction
  // A negative count cannot come from saving, as the argument is unsigned, so it is put in with
  // SQL.
  exec("UPDATE session_change_counts SET change_count = -3 WHERE session_id = 'session-1000'");
  counts = storage::get_session_change_counts(state);
  ASSERT_TRUE(counts);
  for (auto& c : *counts)
    if (c.session_id == TAKE) {
      // Read as zero. Converted straight to an unsigned number, -3 would wrap to
      // 18446744073709551613.
      EXPECT_EQ(c.change_count, 0u);
    }

}

TEST_F(ReadModelTest, ChangeCountsSaveIsAllOrNothing) {
  // Makes the second insert of the save fail after the first has succeeded. The trigger is created
  // in the database derived because SQLite wants it in the same one as its table.
  exec("CREATE TRIGGER derived.refuse BEFORE INSERT ON session_change_counts WHEN NEW.session_id = 'session-2000' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto saved = storage::save_session_change_counts(state, {{TAKE, "s", 1}, {OTHER, "o", 2}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to save a change count: refused");
  // The first take's row was accepted before the refusal, so an empty table shows that it was
  // rolled back.
  EXPECT_EQ(value("SELECT COUNT(*) FROM session_change_counts"), "0");

  // SQLite integers are signed 64-bit, so UINT64_MAX does not fit. The valid entry before it must
  // not stay behind either.
  auto too_large = storage::save_session_change_counts(state, {{TAKE, "s", 1}, {TAKE, "s", UINT64_MAX}});
  ASSERT_FALSE(too_large);
  EXPECT_TRUE(too_large.error().starts_with("Failed to save a change count: ")) << too_large.error();
  EXPECT_EQ(value("SELECT COUNT(*) FROM session_change_counts"), "0");
}

// An object may have its keys in any order and carry extra ones, while an array is read by
// position: id, stamp, count.
TEST(SessionChangeCountArgument, ObjectOrThreeElementArray) {
  using C = storage::SessionChangeCount;
  // The second of each pair is either the value expected or the exact error text. The kind held by
  // the variant says whether the conversion should succeed.
  const std::vector<std::pair<std::string, std::variant<C, std::string>>> cases = {
      {R"({"session_id":"a","stamp":"s","change_count":3})", C{"a", "s", 3}},
      {R"({"change_count":3,"stamp":"s","session_id":"a","extra":true})", C{"a", "s", 3}},
      {R"(["a","s",3])", C{"a", "s", 3}},
      {R"({"session_id":"a","stamp":"s"})", "missing field `change_count`"},
      {R"(["a","s"])", "invalid length 2, expected struct SessionChangeCount with 3 elements"},
      {R"({"session_id":"a","stamp":"s","change_count":-1})", "invalid type: integer `-1`, expected u64"},
      {R"({"session_id":1,"stamp":"s","change_count":1})", "invalid type: integer `1`, expected a string"},
      {R"("a")", "invalid type: string \"a\", expected struct SessionChangeCount"},
  };
  for (const auto& [text, want] : cases) {
    // The texts are valid JSON throughout, so an error can only come from the conversion and not
    // from parsing.
    auto got = storage::session_change_count_from_json(json::parse(text));
    if (std::holds_alternative<C>(want)) {
      ASSERT_TRUE(got) << text << ": " << got.error();
      EXPECT_EQ(*got, std::get<C>(want)) << text;
    } else {
      ASSERT_FALSE(got) << text;
      EXPECT_EQ(got.error(), std::get<std::string>(want)) << text;
    }
  }
}

}  // namespace
}  // namespace tavrin
