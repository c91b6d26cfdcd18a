// Publishing, second half: the prepared upload goes live as a new version with the release page
// and manifest, and the release remembers its link; and what the share panel asks first.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "releases/release_records.hpp"
#include "sharing/share_blobs.hpp"
#include "sharing/share_state.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::share_commands {

struct ShareStatus {
  bool configured = false;
  std::optional<releases::ShareLink> link;
};
std::string to_json_text(const ShareStatus& status);

std::expected<releases::ShareLink, ShareError> share_commit(AppState& app, ShareState& state,
                                                            const ProgressSink& progress,
                                                            const std::string& project_id, const std::string& html,
                                                            const std::string& manifest, const std::string& fingerprint);

// No request to the service.
std::expected<ShareStatus, ShareError> share_status(AppState& app, const std::string& project_id);

}  // namespace tavrin::share_commands
