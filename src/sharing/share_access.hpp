// What every share command needs before it talks to the service: the app data folder, a client
// with this computer's share token (issued and stored on first use), the release's stored link,
// and forgetting a token the service refused.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "releases/release_records.hpp"
#include "sharing/share_error.hpp"
#include "sharing/share_http.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::share_commands {

using share_client::ShareError;

// The folder that holds the library database.
std::expected<std::filesystem::path, ShareError> data_dir(AppState& app);

struct ServiceAccess {
  share_client::HttpShareApi client;
  std::filesystem::path data_dir;
};

// The client for the built-in address with the stored token, or a newly issued and stored one.
// `stop` (optional) aborts its requests, the token request included.
std::expected<ServiceAccess, ShareError> api(AppState& app,
                                             std::shared_ptr<const std::atomic<bool>> stop = nullptr);

std::expected<std::optional<releases::ShareLink>, ShareError> stored_link(AppState& app,
                                                                          const std::string& project_id);
std::expected<void, ShareError> save_link(AppState& app, const releases::ShareLink& link);
std::expected<void, ShareError> forget_link(AppState& app, const std::string& project_id);

// The error unchanged; when the service refused the token, the stored token is deleted first so
// that the next share command obtains a new one.
ShareError forget_token_on_refusal(const std::filesystem::path& folder, ShareError error);

}  // namespace tavrin::share_commands
