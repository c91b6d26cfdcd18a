// Version bundles: every read model of several takes in one call (each take materialised
// first), plus the saves observed across all of them. A take that cannot be read is left out
// with a warning instead of failing the call.
#pragma once

#include <expected>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/app_state.hpp"
#include "capture/saved_records.hpp"
#include "projection/give_way.hpp"
#include "projection/note_edits.hpp"
#include "projection/parameter_history.hpp"
#include "projection/projected_records.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"
#include "read_models/observed_saves.hpp"
#include "store/storage_state.hpp"

namespace tavrin::schema_projection {

// One take of a bundle (not the capture-bundle file).
struct CaptureBundle {
  SavedSession session;
  ProjectSchema schema;
  std::vector<ParameterChange> changes;
  std::vector<NoteEdit> note_edits;
  std::vector<TimelineClipEvent> clip_events;
  std::vector<CreativeMoment> moments;
};

std::string to_json_text(const CaptureBundle& capture);
// {"captures":[…],"saves":[…]}, compact, from captures already written as text.
std::string version_bundle_text(const std::vector<std::string>& capture_texts, const std::vector<ObservedSave>& saves);

}  // namespace tavrin::schema_projection

namespace tavrin::storage {

inline constexpr const char* STORAGE_LOG_TARGET = "tavrin_studio_lib::storage";

template <class T>
using TakeRead = std::function<std::expected<T, std::string>(const StorageState&, std::string_view)>;

// The operations a bundle is made of. Tests replace one to make it fail.
struct BundleSteps {
  TakeRead<SavedSession> load_session;
  TakeRead<schema_projection::ProjectSchema> project_schema;
  TakeRead<std::vector<schema_projection::ParameterChange>> parameter_changes;
  TakeRead<std::vector<schema_projection::NoteEdit>> note_edits;
  TakeRead<std::vector<schema_projection::TimelineClipEvent>> clip_events;
  TakeRead<std::vector<schema_projection::CreativeMoment>> moments;
  std::function<std::expected<std::vector<schema_projection::ObservedSave>, std::string>(
      const StorageState&, const std::vector<std::string>&)>
      observed_saves;
  // The command's materialisation beside capture: bounded holds of the storage lock.
  std::function<std::expected<void, std::string>(Guarded<StorageState>&, std::string_view, const GiveWay&)>
      bring_up_to_date;
};

const BundleSteps& default_bundle_steps();

// One take's six reads in order. Nothing when the take is skipped; the reason is logged.
std::optional<schema_projection::CaptureBundle> read_capture_bundle(const StorageState& state,
                                                                   std::string_view session_id,
                                                                   const BundleSteps& steps = default_bundle_steps());
// The most events one bundle carries: a version's takes together, a repeated take counted again.
// Every event comes whole with its payload (about 1.5 KB of reply), so past this a reading is
// paged instead (`load_take_page`), which keeps the reply and the core's memory small.
inline constexpr uint64_t VERSION_BUNDLE_MAX_EVENTS = 20'000;

// How many events the takes hold as the take list counts them (an unknown take holds none).
std::expected<uint64_t, std::string> bundle_event_count(const StorageState& state,
                                                        const std::vector<std::string>& session_ids);

// The command's reply text: every take in the order given (a repeated id is read again), then the
// saves of all of them. Takes holding more than VERSION_BUNDLE_MAX_EVENTS events are refused before
// anything is read, with a coded error that names the paged read. Only materialising writes, under
// the storage lock, one take at a time (a failure is logged, and the last stored projection is read
// after it); the reads run on the read path and the texts are written outside both. Each take's
// steps and read first give `way` to capture. A take that cannot be read is left out, the reason
// logged; only the saves query fails the call.
std::expected<std::string, std::string> load_version_bundle_text(Guarded<StorageState>& storage,
                                                                 const std::vector<std::string>& session_ids,
                                                                 const GiveWay& way,
                                                                 const BundleSteps& steps = default_bundle_steps());

}  // namespace tavrin::storage
