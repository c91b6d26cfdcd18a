// The Changelog reader's reading of one sitting, built in the core as the Report builds a scope: its
// decisions with the records their lines are phrased from, each decision's evidence as a count and
// the texts search looks in (not the couple of hundred thousand items of a long take), and, asked
// one decision at a time, the items its card lists.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "read_models/report/report.hpp"

namespace tavrin::report {

// Which of a sitting's decisions (in time order) one reply carries: a long take has a couple of
// hundred thousand, the screen shows a few dozen and asks for more as the producer scrolls.
struct SittingPage {
  std::size_t offset = 0;             // decisions skipped, from the start or, `from_end`, from the end
  std::optional<std::size_t> limit;   // none: every decision from the offset on
  bool from_end = false;
  bool times = false;                 // also every decision's time (what the save state is judged on)
};

// {"captures": [{"session": {"id", "started_at_ms"}, "schema"}], "schema", "total", "start", "next",
// ("times": [...],) "decisions": [...]}: "total" decisions in all, the page's first at place "start",
// "next" the place after the page or null at the end. A decision in the interface's field names with
// its facts' records inline, "evidenceCount", and "evidenceText": the distinct non-empty texts of its
// items (track, subject, detail, position, a note edit's clip), joined by blanks, in the order first met.
std::string changelog_sitting_json(const Report& report, const SittingPage& page = {});

// The places [begin, end) of a sitting of `total` decisions that a page asks for.
struct SittingWindow {
  std::size_t begin = 0;
  std::size_t end = 0;
};
SittingWindow sitting_window(std::size_t total, const SittingPage& page);

// What a sitting's reply says beside its decisions, in the reply's own text: kept per closed take by
// the background worker, with each decision's text, so a page is answered without a build.
struct SittingHead {
  std::string captures;
  std::string schema;
  std::size_t total = 0;
};
SittingHead changelog_sitting_head(const Report& report);

// The texts of decisions [begin, end) as the reply carries them.
std::vector<std::string> changelog_decision_texts(const Report& report, std::size_t begin, std::size_t end);

// The reply made of those pieces, in one block of its own size: `decisions` are the window's texts,
// `times` every decision's (or none).
std::string changelog_sitting_reply(const SittingHead& head, SittingWindow window, const std::vector<double>* times,
                                    std::span<const std::string_view> decisions);

// The items of the decision with this id ({"id", "atMs", "track", "subject", "detail",
// "position"}), in its order; null when the report holds no such decision.
std::string changelog_evidence_json(const Report& report, std::string_view decision_id);

// The evidence replies of decisions [begin, end), as `changelog_evidence_json` words each.
std::vector<std::string> changelog_evidence_texts(const Report& report, std::size_t begin, std::size_t end);

// What begins the item with this id in an evidence reply, and nowhere else in one: a quote inside a
// text is escaped, so `{"id":` never occurs within a value.
std::string changelog_evidence_needle(std::string_view evidence_id);

// The id of the decision whose evidence holds the item with this id, as a JSON text; null when none.
std::string changelog_decision_of_json(const Report& report, std::string_view evidence_id);

// A structural change's line in the interface's field names.
void memory_event_json(std::string& out, const MemoryEvent& m);

}  // namespace tavrin::report
