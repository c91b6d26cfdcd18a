// The share token: this computer's identity at the share service, kept in "share-token" in the
// app data folder, readable by this user only and never logged.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "sharing/share_error.hpp"

namespace tavrin::share_client {

inline constexpr const char* TOKEN_FILE = "share-token";

// The stored token, trimmed; none when the file is missing, unreadable, blank or not a valid token.
std::optional<std::string> read_token(const std::filesystem::path& folder);
// Writes the token 0600 through a temporary file and a rename.
std::expected<void, std::string> write_token(const std::filesystem::path& folder, const std::string& token);
// Deletes the token file; a failure is ignored.
void clear_token(const std::filesystem::path& folder);

// The stored token, or a new one from `issue_and_store`.
std::expected<std::string, ShareError> token_or_issue(
    const std::function<std::optional<std::string>()>& read_stored,
    const std::function<std::expected<std::string, ShareError>()>& issue_and_store);

}  // namespace tavrin::share_client
