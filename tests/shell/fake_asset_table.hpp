// A small interface table built the way the build step builds the real one (Brotli-compressed).
#pragma once

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"

namespace tavrin::test {

struct FakeTable {
  // A deque, because push_back leaves the strings already in it where they are: each entry keeps a
  // raw pointer into one, and a vector that grew would move the bytes of short strings.
  std::deque<std::string> packed;
  std::vector<shell::EmbeddedAsset> entries;

  void add(std::string_view path, const std::string& plain, std::string_view script_hashes = {}) {
    // Goes in as the room available and comes back as the compressed length, which trims the
    // buffer.
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    packed.push_back(out);
    entries.push_back(
        {path, reinterpret_cast<const unsigned char*>(packed.back().data()), size, plain.size(), script_hashes});
  }
};

}  // namespace tavrin::test
