#include "sharing/share_access.hpp"

#include <mutex>

#include "capture/app_state.hpp"
#include "releases/share_links.hpp"
#include "sharing/share_token.hpp"

namespace tavrin::share_commands {

std::expected<std::filesystem::path, ShareError> data_dir(AppState& app) {
  std::lock_guard lock(app.storage->mutex);
  auto folder = app.storage->value.app_data_dir_path();
  if (!folder) return std::unexpected(ShareError::local(folder.error()));
  return *folder;
}

std::expected<ServiceAccess, ShareError> api(AppState& app, std::shared_ptr<const std::atomic<bool>> stop) {
  auto base = share_client::api_base();
  if (!base) return std::unexpected(ShareError::local("This copy of Tavrin can't make share links."));
  auto folder = data_dir(app);
  if (!folder) return std::unexpected(folder.error());
  auto token = share_client::token_or_issue([&] { return share_client::read_token(*folder); },
                                            [&]() -> std::expected<std::string, ShareError> {
                                              auto anonymous = share_client::HttpShareApi::make(*base, std::nullopt);
                                              if (!anonymous) return std::unexpected(anonymous.error());
                                              anonymous->stop_when(stop);
                                              auto issued = anonymous->issue_token();
                                              if (!issued) return std::unexpected(issued.error());
                                              auto stored = share_client::write_token(*folder, *issued);
                                              if (!stored) return std::unexpected(ShareError::local(stored.error()));
                                              return *issued;
                                            });
  if (!token) return std::unexpected(token.error());
  auto client = share_client::HttpShareApi::make(*base, *token);
  if (!client) return std::unexpected(client.error());
  client->stop_when(std::move(stop));
  return ServiceAccess{std::move(*client), std::move(*folder)};
}

std::expected<std::optional<releases::ShareLink>, ShareError> stored_link(AppState& app,
                                                                          const std::string& project_id) {
  std::lock_guard lock(app.storage->mutex);
  auto connection = app.storage->value.open_connection();
  if (!connection) return std::unexpected(ShareError::local(connection.error()));
  auto link = releases::get_share_link(*connection, project_id);
  if (!link) return std::unexpected(ShareError::local(link.error()));
  return std::move(*link);
}

std::expected<void, ShareError> save_link(AppState& app, const releases::ShareLink& link) {
  std::lock_guard lock(app.storage->mutex);
  auto connection = app.storage->value.open_connection();
  if (!connection) return std::unexpected(ShareError::local(connection.error()));
  auto saved = releases::save_share_link(*connection, link);
  if (!saved) return std::unexpected(ShareError::local(saved.error()));
  return {};
}

ShareError forget_token_on_refusal(const std::filesystem::path& folder, ShareError error) {
  if (error.code == "token_missing" || error.code == "token_invalid" || error.code == "token_revoked")
    share_client::clear_token(folder);
  return error;
}

}  // namespace tavrin::share_commands
