// `tavrin-cli listening-copy SOURCE OUTPUT`: one MP3 listening copy, as the share preparation makes
// it; prints the error text (exit 1) when the source is refused.
#include <iostream>

#include "cli_subcommands.hpp"
#include "releases/listening_copy.hpp"

namespace tavrin::cli {

int listening_copy(const std::string& source, const std::string& output) {
  auto made = release_package::encode_stream_mp3(source, output);
  if (!made) {
    std::cout << made.error() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace tavrin::cli
