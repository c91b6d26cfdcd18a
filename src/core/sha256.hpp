// SHA-256 of bytes given piece by piece, as 64 lower-case hex digits (libcrypto's digest).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tavrin {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything given; the hash is spent after it.
  std::string hex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// Two lower-case hex digits per byte.
std::string hex_digest(const unsigned char* bytes, std::size_t count);

}  // namespace tavrin
