// Turning a release's share link off, and the phones paired with this computer's share token:
// listing them, pairing a new one by QR code, removing one.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sharing/share_error.hpp"
#include "sharing/share_messages.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::share_commands {

struct PhonePairing {
  std::string id;
  std::string code;
  std::string pair_url;
  std::string qr_svg;
};

std::string to_json_text(const PhonePairing& pairing);

// Revokes the stored link at the service ("share_not_found" and "share_revoked" count as done)
// and then forgets it; a release without a link needs no request.
std::expected<void, share_client::ShareError> share_revoke(AppState& app, const std::string& project_id);
// Without a stored token there are no phones: nothing is sent and no token is made.
std::expected<std::vector<share_client::Phone>, share_client::ShareError> phone_list(AppState& app);
std::expected<PhonePairing, share_client::ShareError> phone_connect(AppState& app,
                                                                    const std::optional<std::string>& label);
// "phone_not_found" counts as done.
std::expected<void, share_client::ShareError> phone_disconnect(AppState& app, const std::string& phone_id);

}  // namespace tavrin::share_commands
