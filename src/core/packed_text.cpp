#include "core/packed_text.hpp"

#include <libdeflate.h>

#include <cstdint>
#include <memory>

namespace tavrin {
namespace {

constexpr std::size_t SIZE_BYTES = 4;
// Above any part kept this way (tens of kilobytes): a changed size never asks for more.
constexpr std::size_t MOST_PLAIN_BYTES = std::size_t{256} << 20;
// Written once in the background, read on every cold ask: a middle level, quick to inflate.
constexpr int LEVEL = 6;

}  // namespace

std::string pack_text(std::string_view plain) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> packer(
      libdeflate_alloc_compressor(LEVEL), &libdeflate_free_compressor);
  std::string out(SIZE_BYTES, '\0');
  for (std::size_t k = 0; k < SIZE_BYTES; ++k) out[k] = char((uint64_t(plain.size()) >> (8 * k)) & 0xFF);
  const std::size_t bound = libdeflate_deflate_compress_bound(packer.get(), plain.size());
  out.resize(SIZE_BYTES + bound);
  const std::size_t made =
      libdeflate_deflate_compress(packer.get(), plain.data(), plain.size(), out.data() + SIZE_BYTES, bound);
  out.resize(SIZE_BYTES + made);
  return out;
}

std::optional<std::string> unpack_text(std::string_view packed) {
  if (packed.size() < SIZE_BYTES) return std::nullopt;
  uint64_t size = 0;
  for (std::size_t k = 0; k < SIZE_BYTES; ++k) size |= uint64_t(static_cast<unsigned char>(packed[k])) << (8 * k);
  if (size > MOST_PLAIN_BYTES) return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> unpacker(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  std::string out(size, '\0');
  // No produced-size pointer: libdeflate then succeeds only where the stream fills `out` exactly.
  if (libdeflate_deflate_decompress(unpacker.get(), packed.data() + SIZE_BYTES, packed.size() - SIZE_BYTES,
                                    out.data(), out.size(), nullptr) != LIBDEFLATE_SUCCESS)
    return std::nullopt;
  return out;
}

}  // namespace tavrin
