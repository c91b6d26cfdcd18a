// The one background worker of the core that writes derived data: every table made from a take's
// events (its projection, the stored edit counts, and the per-take parts registered beside them)
// is brought up to date here: read on the worker's own read connections without any lock, made in
// memory, and written to the library's derived file in short transactions of ready rows, each
// after giving way to capture. That file has a writer of its own, so the capture writer never waits
// for the worker, even one preempted inside a transaction. Readers never write: they ask for their
// take through `DerivedWork` and wait.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/app_state.hpp"
#include "capture/derived_work.hpp"
#include "projection/give_way.hpp"
#include "store/wal_checkpointer.hpp"

namespace tavrin::storage {

// Where a part left a take: done, or due again after a while (a part that keeps its own pace); put
// off while a read a producer waits on runs, due again once no such read does.
struct DerivedOutcome {
  std::optional<std::chrono::milliseconds> again_after;
};

// One kind of derived data, kept per take. `bring_up_to_date` makes the take's part current as of
// the call, in steps of a few milliseconds of work on the derived file each, giving `way` to
// capture before every step; it is cheap when the part is current already. Parts run in the order
// registered, after the take's projection, and a failure ends the take's pass (logged; asked
// readers hear it). Readers wait only for the `awaited` parts, which come first: a reader of the
// take hears once they are done, and the other parts follow.
struct DerivedPart {
  std::string name;
  bool awaited = false;
  std::function<std::expected<DerivedOutcome, std::string>(Guarded<StorageState>& storage,
                                                           std::string_view session_id, const GiveWay& way)>
      bring_up_to_date;
};

// The take's projection (`bring_projection_up_to_date`): always the first part.
DerivedPart projection_part();

// How often a quiet worker with an idle step wakes to run it.
inline constexpr std::chrono::milliseconds IDLE_LOOK{1'000};

class DerivedWorker {
 public:
  // Starts the thread. It first marks every take due at the lowest priority (each part's look at a
  // current take is cheap), then passes over the takes `work` hands it until stopped. Those swept
  // takes go one at a time between capture's storing turns: one is taken only while `capture_busy`
  // says no turn is under way or waiting, and each step of its pass waits while one is (a bounded
  // wait, as every giving way), so a first build or count of an old take finishes while a stream
  // goes on without competing with the writer's turns; asked and changed takes go on regardless.
  // `idle_step` runs between passes while `capture_busy` says no (at least every IDLE_LOOK).
  DerivedWorker(Shared<StorageState> storage, std::shared_ptr<DerivedWork> work, GiveWay way,
                std::vector<DerivedPart> parts, std::function<bool()> capture_busy = nullptr,
                std::function<void()> idle_step = nullptr);
  ~DerivedWorker();
  DerivedWorker(const DerivedWorker&) = delete;
  DerivedWorker& operator=(const DerivedWorker&) = delete;

  // Ends after the current step and joins the thread.
  void stop();

 private:
  void run();
  void pass(const std::string& session_id, const GiveWay& way);

  Shared<StorageState> storage_;
  std::shared_ptr<DerivedWork> work_;
  GiveWay way_;
  GiveWay swept_way_;  // `way_`, also giving way to every storing turn
  std::vector<DerivedPart> parts_;
  std::function<bool()> capture_busy_;
  std::function<void()> idle_step_;
  std::optional<sqlite::WalCheckpointer> checkpoints_;  // of the derived file
  std::thread thread_;
};

}  // namespace tavrin::storage
