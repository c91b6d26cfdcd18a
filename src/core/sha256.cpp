/*
 * Runs bytes through a libcrypto digest context that the constructor sets up for SHA-256, then
 * finishes it and spells the result in hex; updates belong between construction and the one
 * finishing call.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

namespace tavrin {

void Sha256::Free::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  return hex_digest(digest, length);
}

std::string hex_digest(const unsigned char* bytes, std::size_t count) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // High half first: the byte 0x3a gives '3', then 'a'.
    out += DIGITS[bytes[i] >> 4];
    out += DIGITS[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace tavrin
