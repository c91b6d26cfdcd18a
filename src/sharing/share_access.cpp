/*
 * Gives the share commands their common ground: a service client that carries a token, and access
 * to the stored share links. Building the client goes from the built-in address to the data
 * folder, then to the token, and stops at the first failure. Link reads and writes share one
 * helper that picks the read path or the storage lock, opens a connection and converts failures
 * into ShareError. A token the service refuses is cleared here, so that the next call to api() can
 * obtain another.
 */
#include "sharing/share_access.hpp"

#include <mutex>
#include <type_traits>
#include <utility>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "releases/share_links.hpp"
#include "sharing/share_token.hpp"

namespace tavrin::share_commands {

std::expected<std::filesystem::path, ShareError> data_dir(AppState& app) {
  auto folder = library_settings(*app.storage).app_data_dir_path();
  if (!folder) return std::unexpected(ShareError::local(folder.error()));
  return *folder;
}

std::expected<ServiceAccess, ShareError> api(AppState& app, std::shared_ptr<const std::atomic<bool>> stop) {
  // Checked first, so a build without an address fails before a folder is looked up or a token
  // requested.
  auto base = share_client::api_base();
  if (!base) return std::unexpected(ShareError::local("This copy of Tavrin can't make share links."));
  auto folder = data_dir(app);
  if (!folder) return std::unexpected(folder.error());
  // The first callback reads the stored token, the second obtains one. Issuing needs a client
  // without a token, because at that point there is none to send.
  auto token = share_client::token_or_issue([&] { return share_client::read_token(*folder); },
                                            [&]() -> std::expected<std::string, ShareError> {
                                              auto anonymous = share_client::HttpShareApi::make(*base, std::nullopt);
                                              if (!anonymous) return std::unexpected(anonymous.error());
                                              // Passed as a copy, because the same flag is still
                                              // needed for the final client below.
                                              anonymous->stop_when(stop);
                                              auto issued = anonymous->issue_token();
                                              if (!issued) return std::unexpected(issued.error());
                                              // The token is stored before it is handed on. If
                                              // writing fails, the whole call fails rather than
                                              // continuing with a token that the next command
                                              // could not find.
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

namespace {

// One storage step on a connection of its own, on the read path or under the storage lock; its
// failure text as a "local" error.
template <class Step>
auto with_connection(AppState& app, bool writes, Step step) {
  using Value = typename std::invoke_result_t<Step, sqlite::Connection&>::value_type;
  using Result = std::expected<Value, ShareError>;
  // Both guards are declared before the connection, so on return the connection is destroyed first
  // and the lock or read access is released after it. Moving them below it would let the
  // connection outlive its protection.
  std::unique_lock<decltype(app.storage->mutex)> lock;
  std::optional<ReadLibrary> reading;
  // Exactly one of the two guards is filled: writers hold the storage mutex for the whole step,
  // readers hold a ReadLibrary.
  if (writes)
    lock = std::unique_lock(app.storage->mutex);
  else
    reading.emplace(*app.storage);
  auto connection = (reading ? reading->state : app.storage->value).open_connection();
  if (!connection) return Result(std::unexpected(ShareError::local(connection.error())));
  auto done = step(*connection);
  if (!done) return Result(std::unexpected(ShareError::local(done.error())));
  // A step that yields void has no value to move out, so the two cases need separate code at
  // compile time.
  if constexpr (std::is_void_v<Value>) {
    return Result();
  } else {
    return Result(std::move(*done));
  }
}

}  // namespace

std::expected<std::optional<releases::ShareLink>, ShareError> stored_link(AppState& app,
                                                                          const std::string& project_id) {
  // Passing false selects the read path, so this lookup does not take the storage mutex here;
  // saving and forgetting pass true.
  return with_connection(app, false, [&](sqlite::Connection& c) { return releases::get_share_link(c, project_id); });
}

std::expected<void, ShareError> save_link(AppState& app, const releases::ShareLink& link) {
  return with_connection(app, true, [&](sqlite::Connection& c) { return releases::save_share_link(c, link); });
}

std::expected<void, ShareError> forget_link(AppState& app, const std::string& project_id) {
  return with_connection(app, true, [&](sqlite::Connection& c) { return releases::delete_share_link(c, project_id); });
}

ShareError forget_token_on_refusal(const std::filesystem::path& folder, ShareError error) {
  // Only these three codes concern the token itself. Another failure, such as "share_not_found",
  // must leave it in place, since the paired phones belong to it.
  if (error.code == "token_missing" || error.code == "token_invalid" || error.code == "token_revoked")
    share_client::clear_token(folder);
  return error;
}

}  // namespace tavrin::share_commands
