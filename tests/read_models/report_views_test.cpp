/*
 * Checks how built reports and the records behind them are held in memory, and when the database
 * has to be read again. The fixture writes three takes, each with a layout and a parameter change,
 * plus one moment, and asks one shared service for reports. Reports and records are compared by
 * address: an equal address means reuse, a different one means a new object. Several tests also
 * change rows with plain SQL after a read, so an old value in a report shows it came from memory
 * and a new value shows the rows were read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "read_models/read_models_fixture.hpp"
#include "read_models/record_diff.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report_records.hpp"
#include "read_models/report_views.hpp"
#include "support/waits.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using KeptReportPtr = std::shared_ptr<const report::Report>;

class ReportViewsTest : public test::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    add_take(THIRD, 3000);
    for (const char* take : {TAKE, OTHER, THIRD}) {
      snapshot(10, R"({"tracks":[{"id":1,"name":"Bass","devices":[]}]})", take);
      event("parameter_changed", 20,
            {{"track_id", "'1'"}, {"track_name", "'Bass'"}, {"parameter_name", "'Drive'"}, {"parameter_value", "0.5"}},
            take);
    }
    moment("m", "5", 1);
    // Tests go on adding rows after this assignment and expect reports made through the storage to
    // show them.
    storage.value = state;
  }

  // A failed build gives null and records a failure without ending the test, so callers assert the
  // pointer before looking inside it.
  KeptReportPtr report(const std::vector<std::string>& takes, const storage::GiveWay& way = {}) {
    auto built = views.report(storage, takes, way);
    EXPECT_TRUE(built) << built.error();
    return built ? *built : nullptr;
  }

  // The records a report was built from for one take.
  static const report::CaptureRecord* records_of(const KeptReportPtr& report, const std::string& take) {
    // The pointer returned is borrowed from the report, which has to outlive it. Null means the
    // report has no such take.
    for (const auto& r : report->records)
      if (r->session.id == take) return r.get();
    return nullptr;
  }

  static constexpr const char* THIRD = "session-3000";
  Guarded<StorageState> storage;
  // The budget for held records is 64 * 1,048,576 = 67,108,864 bytes.
  storage::ReportViews views{64u << 20};
};

TEST_F(ReportViewsTest, KeptUntilATakeOrItsMomentsChangeAndOnlyThatTakeIsReadAgain) {
  const KeptReportPtr first = report({TAKE, OTHER});
  ASSERT_TRUE(first);
  EXPECT_EQ(records_of(first, TAKE)->moments.size(), 1u);
  // Rows changed behind the service's back show what is served from memory.
  exec("UPDATE tracks SET name = 'Stale'");
  EXPECT_EQ(report({TAKE, OTHER}), first);

  moment("n", "6", 2);
  const KeptReportPtr with_moment = report({TAKE, OTHER});
  ASSERT_TRUE(with_moment);
  EXPECT_NE(with_moment, first);
  // Borrowed from with_moment, which stays in scope, so the address can still be compared after
  // the next report is built.
  const auto* take = records_of(with_moment, TAKE);
  EXPECT_EQ(take->moments.size(), 2u);
  EXPECT_EQ(take->session.events.size(), records_of(first, TAKE)->session.events.size());
  // The row now says 'Stale', so 'Bass' shows that the new moment did not cause the layout to be
  // read again.
  EXPECT_EQ(take->schema->tracks[0].name, "Bass");
  EXPECT_EQ(records_of(with_moment, OTHER), records_of(first, OTHER));

  event("tempo_changed", 50, {{"bpm", "124"}}, OTHER);
  const KeptReportPtr grown = report({TAKE, OTHER});
  ASSERT_TRUE(grown);
  EXPECT_NE(grown, with_moment);
  // The two events held before and the tempo change make three.
  EXPECT_EQ(records_of(grown, OTHER)->session.events.size(), 3u);
  EXPECT_EQ(records_of(grown, TAKE), take);
  // A report handed out earlier stays whole after the service let it go.
  EXPECT_EQ(records_of(first, TAKE)->moments.size(), 1u);
}

TEST_F(ReportViewsTest, TwoScopesAreKeptAndAThirdDropsTheLeastRecent) {
  const KeptReportPtr a = report({TAKE});
  const KeptReportPtr b = report({OTHER});
  // Asking again makes this scope the more recent of the two. Without this line the third scope
  // would push out a, and not b.
  EXPECT_EQ(report({TAKE}), a);
  const KeptReportPtr c = report({THIRD});
  EXPECT_EQ(report({TAKE}), a);
  EXPECT_EQ(report({THIRD}), c);
  const KeptReportPtr b_again = report({OTHER});
  // The test still holds b, so its address cannot be reused and a different pointer does mean a
  // new report.
  EXPECT_NE(b_again, b);
  // Built again from the records kept, not read again.
  EXPECT_EQ(records_of(b_again, OTHER), records_of(b, OTHER));
}

TEST_F(ReportViewsTest, RecordsBeyondTheBudgetAreDroppedWhileKeptReportsKeepTheirs) {
  ASSERT_TRUE(report({TAKE}));
  const std::size_t one_take = views.record_bytes();
  ASSERT_GT(one_take, 0u);
  // The budget is the measured size of one take's record, so the second take cannot be held beside
  // the first.
  storage::ReportViews small{one_take};
  auto only_take = small.report(storage, {TAKE}, {});
  auto only_other = small.report(storage, {OTHER}, {});
  ASSERT_TRUE(only_take && only_other);
  EXPECT_LE(small.record_bytes(), one_take);
  // The takes are not read again for a scope of both: the kept reports still hold their records.
  exec("UPDATE tracks SET name = 'Stale'");
  auto both = small.report(storage, {TAKE, OTHER}, {});
  ASSERT_TRUE(both) << both.error();
  // The same addresses as in the single reports: a record dropped from the budget is found again
  // through a kept report that still owns it.
  EXPECT_EQ(records_of(*both, TAKE), records_of(*only_take, TAKE));
  EXPECT_EQ(records_of(*both, OTHER), records_of(*only_other, OTHER));
  for (const auto& r : (*both)->records) EXPECT_EQ(r->schema->tracks[0].name, "Bass");
}

TEST_F(ReportViewsTest, LettingGoDropsEveryKeptReportAndRecordButNotWhatIsHandedOut) {
  const KeptReportPtr a = report({TAKE});
  const KeptReportPtr b = report({OTHER});
  ASSERT_TRUE(a && b);
  views.let_go();
  // The count falls to zero although a and b still own their records, so it covers what the
  // service holds and not what callers hold.
  EXPECT_EQ(views.record_bytes(), 0u);
  EXPECT_FALSE(views.keeps(storage, {TAKE}));
  EXPECT_FALSE(views.keeps(storage, {OTHER}));
  // The report itself is alive in a, but the service no longer knows what it was built from.
  EXPECT_FALSE(views.built_from(a));
  // Read again from the rows, not from records held anywhere.
  exec("UPDATE tracks SET name = 'Read again'");
  const KeptReportPtr again = report({TAKE});
  ASSERT_TRUE(again);
  EXPECT_NE(again, a);
  EXPECT_EQ(records_of(again, TAKE)->schema->tracks[0].name, "Read again");
  EXPECT_EQ(records_of(a, TAKE)->schema->tracks[0].name, "Bass");
}

TEST_F(ReportViewsTest, OneScopeAskedForAtOnceIsBuiltOnce) {
  test::HangGuard guard("both callers of one scope to get their report");
  // Each read gives way slowly, so the second caller arrives while the first is under way.
  const storage::GiveWay slow{[] {
    std::this_thread::sleep_for(20ms);
    return false;
  }};
  // The latch opens when both threads have arrived, so neither gets a head start on the other.
  std::latch start(2);
  KeptReportPtr got[2];
  // Declared after the latch and the results, so these threads are destroyed, and thereby joined,
  // before anything they refer to goes away.
  std::jthread callers[2];
  for (int i = 0; i < 2; ++i)
    callers[i] = std::jthread([&, i] {
      start.arrive_and_wait();
      // Each thread writes its own slot, and the slots are read after the joins, so they need no
      // lock.
      got[i] = report({TAKE, OTHER, THIRD}, slow);
    });
  for (auto& c : callers) c.join();
  // Two failed builds would both give null and compare equal, so one pointer is checked first.
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0], got[1]);
}

// A take that only grew is read after the records held and joined to them; any other change, an
// event stamped behind the held ones or a new layout reads it whole. Either way the records are
// those of the grown take read whole. An old event changed behind the service's back shows which.
TEST_F(ReportViewsTest, AGrownTakeIsJoinedToItsHeldRecordsOnlyWhenThatGivesTheWholeRead) {
  // A fourth take lets each case below change a take of its own.
  const std::string FOURTH = "session-4000";
  add_take(FOURTH, 4000);
  snapshot(10, R"({"tracks":[{"id":1,"name":"Bass","devices":[]}]})", FOURTH);
  event("parameter_changed", 20,
        {{"track_id", "'1'"}, {"track_name", "'Bass'"}, {"parameter_name", "'Drive'"}, {"parameter_value", "0.5"}},
        FOURTH);
  // The values are SQL expressions, not plain text. The action id is worked out at insert as one
  // past the highest event id: with 12 as the highest it becomes 13.
  const auto knob = [&](const std::string& take, int64_t at) {
    event("parameter_changed", at,
          {{"track_id", "'1'"}, {"track_name", "'Bass'"}, {"parameter_name", "'Drive'"}, {"parameter_value", "0.7"},
           {"previous_parameter_value", "0.5"}, {"action_id", "(SELECT MAX(id) + 1 FROM events)"},
           {"action_cause", "'unknown'"}},
          take);
  };
  const auto notes = [&](const std::string& take, int64_t at) {
    event("clip_notes_changed", at,
          {{"track_name", "'Bass'"}, {"clip_name", "'Hook'"},
           {"payload", lit(R"({"note_count":1,"midi_notes":[[4,67,0.25,0.5,90,true,1,0,64]]})")}},
          take);
  };
  const auto clip = [&](const std::string& take, int64_t at) {
    event("clip_created", at,
          {{"track_name", "'Bass'"}, {"clip_name", "'Hook'"}, {"payload", lit(R"({"arrangement_start_beats":8})")}},
          take);
  };
  struct Case {
    const char* what;
    std::string take;
    std::function<void(const std::string&)> change;
    // True when the take has to be read whole, false when its new rows can be joined to the held
    // records.
    bool whole;
  };
  const std::vector<Case> cases = {
      {"grew, a burst in the last held millisecond first", TAKE,
       [&](const std::string& take) {
         // Shares its stamp, 50, with the last event already held. Reading only what is later than
         // 50 would lose it.
         event("clip_fired", 50, {}, take);
         knob(take, 60);
         notes(take, 70);
         clip(take, 80);
         event("heartbeat", 90, {}, take);
         moment("grown", "85", 9, "NULL", take);
       },
       false},
      {"an event stamped behind the held ones", OTHER,
       [&](const std::string& take) {
         // The held events are stamped up to 50, so 25 falls among them and cannot simply be
         // appended, even though the next move at 60 could be.
         knob(take, 25);
         knob(take, 60);
       },
       true},
      {"a new layout", THIRD,
       [&](const std::string& take) {
         snapshot(60, R"({"tracks":[{"id":1,"name":"Bass","devices":[]},{"id":2,"name":"Keys","devices":[]}]})", take);
       },
       true},
      {"renamed as it grew", FOURTH,
       [&](const std::string& take) {
         // The new event alone would allow a join, but the take's own row has changed too.
         exec("UPDATE sessions SET capture_name = 'Renamed' WHERE id = '" + take + "'");
         knob(take, 60);
       },
       true},
  };
  const auto& types = report::payload_types();
  const auto whole_read = [&](const std::string& take) {
    // Reads straight from storage, past the service and its held records, to give the result to
    // compare with.
    auto read = storage::read_capture_record(storage, take, types, {});
    EXPECT_TRUE(read) << read.error();
    return read ? std::move(read->record) : report::CaptureRecord{};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    event("tempo_changed", 30, {{"bpm", "124"}}, c.take);
    notes(c.take, 40);
    clip(c.take, 50);
    // Makes the service hold the take as it is before the change, with events up to 50.
    ASSERT_TRUE(report({c.take}));

    c.change(c.take);
    const report::CaptureRecord before = whole_read(c.take);
    // The event at 30 was held before the change, so a join keeps its old title while a whole read
    // picks up 'Stale'.
    exec("UPDATE events SET title = 'Stale' WHERE session_id = '" + c.take + "' AND timestamp_ms = 30");
    const report::CaptureRecord after = whole_read(c.take);
    // If the two reads were equal, the comparison below would pass whichever way the service had
    // read the take.
    ASSERT_NE(test::records_differ(before, after), "");

    const KeptReportPtr grown = report({c.take});
    ASSERT_TRUE(grown);
    const auto* records = records_of(grown, c.take);
    ASSERT_TRUE(records);
    // For the first case the expected record is the one with the old title at 30, for the other
    // three the one with 'Stale'.
    EXPECT_EQ(test::records_differ(*records, c.whole ? after : before), "");
    // A joined take views the held records' texts and the cursor read's: it holds both pools.
    EXPECT_EQ(test::texts_outside_pools(*records), "");
  }
}

TEST_F(ReportViewsTest, FailsOnAnUnknownTakeOrNone) {
  // One unknown take fails the whole request, even beside a known one, and the error names it.
  auto unknown = views.report(storage, {TAKE, "session-404"}, {});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("session-404"), std::string::npos) << unknown.error();
  auto none = views.report(storage, {}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), report::NO_CAPTURES);
}

}  // namespace
}  // namespace tavrin
