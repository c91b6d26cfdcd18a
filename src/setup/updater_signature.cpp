/*
 * Decodes minisign public keys and decides whether a package was signed with the matching key.
 * Both inputs are base64 of a whole text file whose key or signature lines are base64 again, so
 * each is decoded, split into lines and decoded a second time. verify_package takes the PublicKey
 * that parse_public_key produced and succeeds only when the signature over the package and the one
 * over the trusted comment both pass.
 */
#include "setup/updater_signature.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace tavrin::updater {
namespace {

// Trailing line ends and spaces are dropped first, because the decoder is given no end pointer and
// so refuses text it cannot consume whole.
std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Room for each full group of four characters plus one spare group: 100 characters get 78 bytes,
  // enough for the 74 of a signature line.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// A final line end adds no empty line. The views point into `text`, so the decoded file must stay
// alive while they are used.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool sodium_ready() {
  // sodium_init returns 1 when the library was already initialised, so only negative values are
  // failures. The static runs it once per process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view encoded) {
  const std::string refusal = "the configured update key is not a minisign Ed25519 public key";
  auto file = base64_decode(encoded);
  if (!file) return std::unexpected(refusal);
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::unexpected(refusal);
  auto key_line = base64_decode(lines[1]);
  // The 42 bytes are two for the algorithm, eight for the key id and 32 for the key.
  if (!key_line || key_line->size() != 42 || key_line->compare(0, 2, "Ed") != 0) return std::unexpected(refusal);
  PublicKey key;
  std::memcpy(key.key_id.data(), key_line->data() + 2, 8);
  std::memcpy(key.key.data(), key_line->data() + 10, 32);
  return key;
}

std::expected<void, std::string> verify_package(std::string_view package, std::string_view signature_base64,
                                                const PublicKey& key) {
  if (!sodium_ready()) return std::unexpected("the signature could not be checked: libsodium did not start");
  auto file = base64_decode(signature_base64);
  if (!file) return std::unexpected("the update's signature is not valid base64");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[2].starts_with(TRUSTED_PREFIX))
    return std::unexpected("the update's signature file is incomplete");
  auto signature = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The 74 bytes are two for the algorithm, eight for the key id and 64 for the signature.
  if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return std::unexpected("the update's signature file is incomplete");
  bool prehashed = signature->compare(0, 2, "ED") == 0;
  if (!prehashed && signature->compare(0, 2, "Ed") != 0)
    return std::unexpected("the update's signature uses an unknown algorithm");
  if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected("the update's signature was made with another key");

  const auto* signature_bytes = reinterpret_cast<const unsigned char*>(signature->data() + 10);
  int checked = -1;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                       nullptr, 0);
    checked = crypto_sign_verify_detached(signature_bytes, digest, sizeof digest, key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature_bytes, reinterpret_cast<const unsigned char*>(package.data()),
                                          package.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected("the update's signature does not match the package");

  // The trusted comment is signed together with the package's signature.
  std::string comment_signed(reinterpret_cast<const char*>(signature_bytes), crypto_sign_BYTES);
  // The signed text is the 64 signature bytes followed by the comment without its prefix, so a
  // trusted comment moved here from another signature fails.
  comment_signed += lines[2].substr(TRUSTED_PREFIX.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(comment_signed.data()), comment_signed.size(),
                                  key.key.data()) != 0)
    return std::unexpected("the update's signature does not cover its trusted comment");
  return {};
}

}  // namespace tavrin::updater
