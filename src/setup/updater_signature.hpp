// Checking an update package against the makers' minisign key (Ed25519): the public key as the
// configuration holds it, and the package's detached signature as the feed hands it out.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavrin::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// `encoded`: base64 of the whole public-key file (comment line, key line).
std::expected<PublicKey, std::string> parse_public_key(std::string_view encoded);

// `signature_base64`: base64 of the whole .minisig file. Checks the key id, the signature over the
// package (BLAKE2b-512 prehash for "ED", the bytes themselves for legacy "Ed") and the global
// signature over the trusted comment. Every refusal text contains "signature".
std::expected<void, std::string> verify_package(std::string_view package, std::string_view signature_base64,
                                                const PublicKey& key);

}  // namespace tavrin::updater
