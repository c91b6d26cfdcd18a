#include "projection/derived_worker.hpp"

#include <pthread.h>

#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "projection/derived_rows.hpp"
#include "projection/stepped_build.hpp"
#include "store/read_slots.hpp"
#include "store/reused_reads.hpp"
#include "store/storage_state.hpp"
#include "shell/logging.hpp"

namespace tavrin::storage {
namespace {

constexpr const char* LOG_TARGET = "tavrin_studio_lib::derived_worker";
// How often a worker holding back swept takes looks whether capture's turn has ended: a stream's
// turns come tens of times a second, and a longer look would seldom land between two of them.
constexpr std::chrono::milliseconds CAPTURE_LOOK{10};

}  // namespace

DerivedPart projection_part() {
  return {"projection", true, [](Guarded<StorageState>& storage, std::string_view session_id,
                           const GiveWay& way) -> std::expected<DerivedOutcome, std::string> {
            if (auto done = bring_projection_up_to_date(storage, session_id, way); !done)
              return std::unexpected(done.error());
            return DerivedOutcome{};
          }};
}

DerivedWorker::DerivedWorker(Shared<StorageState> storage, std::shared_ptr<DerivedWork> work, GiveWay way,
                             std::vector<DerivedPart> parts, std::function<bool()> capture_busy,
                             std::function<void()> idle_step)
    : storage_(std::move(storage)),
      work_(std::move(work)),
      way_(std::move(way)),
      parts_(std::move(parts)),
      capture_busy_(std::move(capture_busy)),
      idle_step_(std::move(idle_step)) {
  // The worker writes what readers wait for: it never waits for itself.
  way_.await_derived = nullptr;
  way_.stepping = [work = work_.get()] { work->stepping(); };
  way_.capture_storing = capture_busy_;
  swept_way_ = way_;
  // The derived file's log is copied back from a thread beside the worker, as the capture writer's
  // is: a step whose commit found the log past its limit checkpointed it itself, two flushes to
  // disk, which on a busy disk took most of a catch-up's seconds. Begun before the worker opens a
  // connection, so that none of them runs checkpoints of its own.
  if (const auto& library = library_settings(*storage_).db_path) {
    std::error_code missing;
    if (auto derived = derived_file_path(*library); std::filesystem::exists(derived, missing))
      checkpoints_.emplace(std::move(derived));
  }
  if (capture_busy_)
    swept_way_.capture_behind = [behind = way_.capture_behind, busy = capture_busy_] {
      return busy() || (behind && behind());
    };
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "derived-data");
    run();
  });
}

DerivedWorker::~DerivedWorker() { stop(); }

void DerivedWorker::stop() {
  work_->stop();
  if (thread_.joinable()) thread_.join();
}

void DerivedWorker::run() {
  // Each pass reads through a dozen connections; fresh ones would each parse the library's schema
  // again, a third of this thread's time while capture stored.
  std::optional<ReusedReadConnections> reuse;
  if (const auto& library = library_settings(*storage_).db_path) reuse.emplace(*library);
  auto takes = read_library(*storage_, [](const StorageState& state) { return saved_session_metadata(state, {}); });
  if (!takes)
    shell::logger(LOG_TARGET)->warn("Derived data: could not list the takes to look at -> {}", takes.error());
  else
    for (const auto& take : *takes) work_->changed(take.id, DerivedWork::Due::Swept);
  // Takes removed while the program was not running to remove their derived rows.
  if (auto removed = removed_takes_with_derived_rows(*storage_); !removed)
    shell::logger(LOG_TARGET)->warn("Derived data: could not list removed takes -> {}", removed.error());
  else
    for (const auto& id : *removed) work_->changed(id, DerivedWork::Due::Swept);
  while (!work_->stopped()) {
    const bool quiet = !capture_busy_ || !capture_busy_();
    if (quiet && idle_step_) idle_step_();
    // While a producer waits on a read (the Report's first open, a Changelog page), the look at every swept take
    // would compete with it for the disk and the processors: swept takes wait for it to end. A
    // pass already begun goes on (the read may be waiting for the worker), as do asked and changed takes.
    const bool sweep = quiet && !awaited_reads_running();
    const auto look = !sweep ? std::optional(CAPTURE_LOOK) : idle_step_ ? std::optional(IDLE_LOOK) : std::nullopt;
    DerivedWork::Due due{};
    if (auto session_id = work_->next(sweep, look, &due))
      pass(*session_id, due == DerivedWork::Due::Swept ? swept_way_ : way_);
  }
}

void DerivedWorker::pass(const std::string& session_id, const GiveWay& way) {
  std::optional<std::expected<void, std::string>> told;  // what waiting readers heard
  auto tell = [&](std::expected<void, std::string> outcome) {
    if (told) return;
    told = outcome;
    work_->finished(session_id, std::move(outcome));
  };
  // A take gone from the library has its derived rows removed, and nothing more to make.
  if (auto forgotten = forget_removed_take(*storage_, session_id); !forgotten || *forgotten) {
    if (!forgotten)
      shell::logger(LOG_TARGET)->warn("Derived data: rows of {} not removed -> {}", session_id, forgotten.error());
    tell(std::unexpected(fmt::format("Saved session not found: {}", session_id)));
    return;
  }
  std::optional<std::chrono::milliseconds> again;
  for (const auto& part : parts_) {
    if (work_->stopped()) break;
    if (!part.awaited) tell({});
    std::expected<DerivedOutcome, std::string> done;
    try {
      done = part.bring_up_to_date(*storage_, session_id, way);
    } catch (const std::exception& failure) {
      done = std::unexpected(std::string(failure.what()));
    }
    if (!done) {
      shell::logger(LOG_TARGET)->warn("Derived data: {} of {} not brought up to date -> {}", part.name, session_id,
                                      done.error());
      tell(std::unexpected(done.error()));
      break;
    }
    if (done->again_after) again = again ? std::min(*again, *done->again_after) : *done->again_after;
  }
  tell({});
  if (!again) return;
  // Put off while a producer waits on a read: it waits with the swept takes for the read to end.
  // Looked at again every `again` meanwhile, the hundreds of takes a derivation change leaves stale
  // were each looked at over and over through the open that builds them, competing with it.
  if (awaited_reads_running()) work_->changed(session_id, DerivedWork::Due::Swept);
  else work_->changed_later(session_id, *again);
}

}  // namespace tavrin::storage
