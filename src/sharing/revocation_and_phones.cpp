/*
 * Carries out the commands that turn off a release's share link and that list, pair and remove
 * phones. Requests go through a client obtained from api(), and a failed request passes through
 * forget_token_on_refusal so that a rejected token is not used again. Results that already match
 * the wanted state, such as a link already revoked or a phone already gone, count as success. The
 * locally stored link is dropped only after the service has settled the matter.
 */
#include "sharing/revocation_and_phones.hpp"

#include <nlohmann/json.hpp>

#include "sharing/share_access.hpp"
#include "sharing/share_qr.hpp"
#include "sharing/share_token.hpp"

namespace tavrin::share_commands {

std::string to_json_text(const PhonePairing& pairing) {
  nlohmann::ordered_json out;
  out["id"] = pairing.id;
  out["code"] = pairing.code;
  out["pairUrl"] = pairing.pair_url;
  out["qrSvg"] = pairing.qr_svg;
  // With the replace handler, invalid UTF-8 becomes the replacement character; the default handler
  // would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, ShareError> share_revoke(AppState& app, const std::string& project_id) {
  // Two layers: the outer result says whether the lookup worked, the inner optional whether the
  // release has a link.
  auto link = stored_link(app, project_id);
  if (!link) return std::unexpected(link.error());
  if (!*link) return {};
  auto access = api(app);
  if (!access) return std::unexpected(access.error());
  auto revoked = access->client.revoke_share((*link)->share_id);
  // Either way the link is already off at the service.
  if (!revoked && revoked.error().code != "share_not_found" && revoked.error().code != "share_revoked")
    return std::unexpected(forget_token_on_refusal(access->data_dir, std::move(revoked.error())));

  // Comes last on purpose: after a network failure the link is still stored, so the revocation can
  // be tried again with the same share_id.
  return forget_link(app, project_id);
}

std::expected<std::vector<share_client::Phone>, ShareError> phone_list(AppState& app) {
  auto folder = data_dir(app);
  if (!folder) return std::unexpected(folder.error());
  // Has to precede api(), which would request and store a token when none exists.
  if (!share_client::read_token(*folder)) return std::vector<share_client::Phone>{};
  auto access = api(app);
  if (!access) return std::unexpected(access.error());
  auto phones = access->client.list_phones();
  if (!phones) return std::unexpected(forget_token_on_refusal(access->data_dir, std::move(phones.error())));
  return std::move(*phones);
}

std::expected<PhonePairing, ShareError> phone_connect(AppState& app, const std::optional<std::string>& label) {
  auto access = api(app);
  if (!access) return std::unexpected(access.error());
  auto paired = access->client.pair_phone(label);
  if (!paired) return std::unexpected(forget_token_on_refusal(access->data_dir, std::move(paired.error())));
  // The QR code is drawn from pair_url before that string is moved into the result below.
  auto svg = share_client::pair_qr_svg(paired->pair_url);
  if (!svg) return std::unexpected(svg.error());
  return PhonePairing{std::move(paired->id), std::move(paired->code), std::move(paired->pair_url), std::move(*svg)};
}

std::expected<void, ShareError> phone_disconnect(AppState& app, const std::string& phone_id) {
  auto access = api(app);
  if (!access) return std::unexpected(access.error());
  auto removed = access->client.remove_phone(phone_id);
  // Repeating a disconnect therefore succeeds, even if the phone was removed elsewhere in the
  // meantime.
  if (!removed && removed.error().code != "phone_not_found")
    return std::unexpected(forget_token_on_refusal(access->data_dir, std::move(removed.error())));
  return {};
}

}  // namespace tavrin::share_commands
