// The raw facts the achievements overlay measures its goals on: work per take in stretches,
// presence spans, parameter changes, the longest device chain, the most shared device, mixes
// and releases, and the number of active projects. Read only; nothing is stored.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::sqlite {
class Connection;
}

namespace tavrin::achievements {

struct WorkStretch {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  int64_t changes = 0;
  bool operator==(const WorkStretch&) const = default;
};

struct CaptureWork {
  std::string session_id;
  std::vector<WorkStretch> stretches;
  int64_t main_changes = 0;
  int64_t other_track_changes = 0;
  bool operator==(const CaptureWork&) const = default;
};

struct Span {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool operator==(const Span&) const = default;
};

struct CapturePresence {
  std::string session_id;
  std::vector<Span> spans;
  bool operator==(const CapturePresence&) const = default;
};

struct SharedDevice {
  std::string name;
  int64_t projects = 0;
  bool operator==(const SharedDevice&) const = default;
};

struct AchievementFacts {
  std::vector<CaptureWork> captures;
  std::vector<CapturePresence> presence;
  int64_t parameter_changes = 0;
  int64_t longest_chain = 0;
  std::optional<SharedDevice> most_shared_device;
  std::vector<int64_t> bounce_added_ms;
  int64_t most_bounces_in_release = 0;
  int64_t project_count = 0;
};

// Creative events of one take less than this far apart share a stretch of work.
inline constexpr int64_t STRETCH_GAP_MS = 900'000;
// Events of one take less than this far apart keep it present in one span.
inline constexpr int64_t PRESENCE_GAP_MS = 1'800'000;

// The reads in order (recorded takes as "presence", one scan of the events as "work events", then
// "mixes", "releases", "projects"); the first failure ends the call with "Failed to read <label>: ...".
// `between_rows`, when set, is called after every SCAN_STEP rows of the scan (the long part), where
// the read may pause.
inline constexpr std::size_t SCAN_STEP = 4096;
std::expected<AchievementFacts, std::string> achievement_facts(sqlite::Connection& connection,
                                                               const std::function<void()>& between_rows = {});

// What a read keeps for the next: each take's share of the facts, with what it was made from (the
// take's stored figures and its row). The next read reads again only the takes whose figures or row
// changed (while capture stores, the takes it stores into), not every event of the library. One
// per library; used by one read at a time.
class KeptFacts {
 public:
  KeptFacts();
  ~KeptFacts();
  KeptFacts(const KeptFacts&) = delete;
  KeptFacts& operator=(const KeptFacts&) = delete;
  // Keeps nothing: the next read reads every take.
  void forget();
  struct Takes;
  std::unique_ptr<Takes> takes;
};

// The same facts, reading again only what changed since the last read kept in `kept` (a library
// without the takes' figures is read whole).
std::expected<AchievementFacts, std::string> achievement_facts(sqlite::Connection& connection,
                                                               const std::function<void()>& between_rows,
                                                               KeptFacts& kept);

// The work read's statement (made from constants only).
const std::string& work_events_sql();

// The facts as one compact JSON object, keys in field order.
std::string to_json_text(const AchievementFacts& facts);

}  // namespace tavrin::achievements
