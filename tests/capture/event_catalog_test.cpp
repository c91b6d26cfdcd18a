/*
 * The table of event types is pinned here together with the lookups that read it. An event type
 * goes in as text; a known one yields its row's title, description and priority, and an unknown
 * one yields wording built from the type itself. Whether a type is creative is a separate question
 * from its priority, and the types that are not creative are also rendered as a quoted list for
 * SQL. The counts and texts are exact, so a change to the catalog usually needs a matching change
 * here.
 */
#include "capture/event_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tavrin::event_catalog {
namespace {

// The three counts add up to 111 rows, so adding a row or moving one to another priority breaks
// one or two of them.
TEST(EventCatalog, RowsAreUniqueWithTheExpectedPriorityMix) {
  std::set<std::string_view> types;
  int critical = 0, important = 0, coalescible = 0;
  for (const auto& row : EVENT_CATALOG) {
    // The second member of insert's result is false when the type is already in the set, which is
    // how a duplicate row shows up.
    EXPECT_TRUE(types.insert(row.event_type).second) << row.event_type;
    EXPECT_FALSE(row.title.empty()) << row.event_type;
    EXPECT_TRUE(row.description.ends_with(".")) << row.event_type;
    // Each comparison adds 1 or 0, so one pass tallies all three priorities.
    critical += row.priority == EventPriority::Critical;
    important += row.priority == EventPriority::Important;
    coalescible += row.priority == EventPriority::Coalescible;
  }
  EXPECT_EQ(critical, 37);
  EXPECT_EQ(important, 51);
  EXPECT_EQ(coalescible, 23);
  // The ends of the table are fixed too; a new row belongs somewhere between them.
  EXPECT_EQ(EVENT_CATALOG.front().event_type, "heartbeat");
  EXPECT_EQ(EVENT_CATALOG.back().event_type, "raw_max_message");
  // Every non-creative type is also a catalog row.
  for (auto name : NON_CREATIVE_EVENT_TYPES) EXPECT_TRUE(types.contains(name)) << name;
}

// Priority and creative are given separately because neither follows from the other:
// session_snapshot is Critical but not creative, while automation_deleted is Coalescible and
// creative.
struct LookupCase {
  std::string_view type;
  std::string_view title;
  std::string_view description;
  EventPriority priority;
  bool creative;
};

// Types match exactly, with no trimming or change of case. " heartbeat" misses its row, and the
// fallback appends it as it stands, which leaves two spaces after the colon. A miss counts as
// Coalescible and creative, and so does the empty type.
TEST(EventCatalog, LookupsAndFallbacks) {
  // Titles do not identify a type: parameter_changed and device_parameter_changed share title and
  // description.
  const LookupCase cases[] = {
      {"heartbeat", "Heartbeat Received", "Heartbeat received from the Tavrin control surface.",
       EventPriority::Coalescible, false},
      {"Heartbeat", "Tavrin Event: Heartbeat", "Tavrin event received: Heartbeat", EventPriority::Coalescible, true},
      {"", "Tavrin Event: ", "Tavrin event received: ", EventPriority::Coalescible, true},
      {"unknown", "Tavrin Event: unknown", "Tavrin event received: unknown", EventPriority::Coalescible, true},
      {" heartbeat", "Tavrin Event:  heartbeat", "Tavrin event received:  heartbeat", EventPriority::Coalescible,
       true},
      {"parameter_changed", "Parameter Changed", "A device parameter was adjusted.", EventPriority::Important, true},
      {"device_parameter_changed", "Parameter Changed", "A device parameter was adjusted.", EventPriority::Important,
       true},
      {"transport_snapshot", "Transport Snapshot", "Ableton transport state changed.", EventPriority::Coalescible,
       false},
      {"transport_changed", "Transport Changed", "Ableton transport state changed.", EventPriority::Coalescible,
       false},
      {"track_unfrozen", "Track Unfrozen", "A frozen track was thawed back to its instrument in Ableton.",
       EventPriority::Important, true},
      {"track_frozen", "Track Frozen", "A track was frozen in Ableton.", EventPriority::Critical, true},
      {"track_flattened", "Track Flattened", "A frozen track was flattened to audio in Ableton.",
       EventPriority::Critical, true},
      {"bridge_started", "Ableton Bridge Started", "The Tavrin control surface started sending telemetry.",
       EventPriority::Critical, false},
      {"session_snapshot", "Session Snapshot", "Ableton session snapshot received.", EventPriority::Critical, false},
      {"automation_deleted", "Automation Deleted", "Automation was removed from a parameter in Ableton.",
       EventPriority::Coalescible, true},
      {"rack_variation_tavrined", "Rack Variation Recalled", "A device rack variation was recalled.",
       EventPriority::Important, true},
      {"clip_markers_changed", "Clip Boundaries Changed", "An audio clip's start or end marker changed in Ableton.",
       EventPriority::Important, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type));
    EXPECT_EQ(title_for_event_type(c.type), c.title);
    EXPECT_EQ(description_for_event_type(c.type), c.description);
    EXPECT_EQ(priority_for_event_type(c.type), c.priority);
    EXPECT_EQ(is_creative(c.type), c.creative);
  }
}

TEST(EventCatalog, PrioritiesPrintByName) {
  EXPECT_EQ(to_string(EventPriority::Critical), "Critical");
  EXPECT_EQ(to_string(EventPriority::Important), "Important");
  EXPECT_EQ(to_string(EventPriority::Coalescible), "Coalescible");
}

// The text holds quoted names and commas but no parentheses, so a query using it in an IN clause
// has to add them.
TEST(EventCatalog, NonCreativeSqlListIsExact) {
  const std::string list = non_creative_sql_list();
  EXPECT_EQ(list,
            "'heartbeat','bridge_started','bridge_stopped','raw_max_message','project_context','project_saved',"
            "'live_set_snapshot','session_snapshot','session_snapshot_started','session_snapshot_completed',"
            "'transport_snapshot','selected_track_focus_snapshot','focus_changed','track_selected',"
            "'device_selected','group_focused','transport_changed','transport_play','transport_stop',"
            "'playback_state_changed','beat_time_changed','loop_toggled','metronome_toggled'");
  // With 23 names there are 22 separators and 2 x 23 = 46 quotes. These are not the 23 Coalescible
  // rows above: bridge_started is Critical and is listed here.
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 22);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\''), 46);
  EXPECT_EQ(list.find(' '), std::string::npos);
}

}  // namespace
}  // namespace tavrin::event_catalog
