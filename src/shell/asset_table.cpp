/*
 * Answers a request path from the Brotli-compressed files embedded in the program. serve_asset
 * finds the entry through AssetIndex, unpacks it, picks a content type from its extension and
 * gives HTML pages a policy that admits their listed scripts. If the index finds no entry at all,
 * a built-in notice page takes its place. The index stores pointers into its table, so the table
 * must outlive it.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include "shell/app_context.hpp"

namespace tavrin::shell {

// Has inline styles but no script, so it displays under the production policy without a hash of
// its own.
const std::string_view NOT_BUILT_PAGE = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Tavrin Studio</title>
<style>body{font-family:sans-serif;margin:4em auto;max-width:40em;line-height:1.5;color:#222}</style></head>
<body><h1>The interface was not built</h1>
<p>This copy of Tavrin Studio was built without its web interface. Build it with <code>make</code>
(or <code>npm run build</code> in <code>ui/</code>, then rebuild the program) and start Tavrin again.</p>
</body></html>
)";

std::span<const std::string> shell_script_hashes() { return {}; }

std::vector<std::string> page_script_hashes(const EmbeddedAsset* asset) {
  std::vector<std::string> hashes(shell_script_hashes().begin(), shell_script_hashes().end());
  std::string_view listed = asset ? asset->script_hashes : std::string_view{};
  while (!listed.empty()) {
    size_t blank = listed.find(' ');
    // A blank at position 0 comes from a leading or doubled separator and yields no hash: "a  b"
    // gives "a" and "b". Without a further blank, the rest of the text is the last hash.
    if (blank != 0) hashes.emplace_back(listed.substr(0, blank));
    listed = blank == std::string_view::npos ? std::string_view{} : listed.substr(blank + 1);
  }
  return hashes;
}

AssetIndex::AssetIndex(std::span<const EmbeddedAsset> table) {
  // Entries without data stay out, so a table holding nothing else leads to the notice page.
  for (const auto& asset : table)
    if (asset.data) by_path_.emplace(asset.path, &asset);
}

// Tries the path, then the path with ".html", then the index page: "/about/" becomes "/about" and
// may find "/about.html". "/" becomes empty and ends at "/index.html", as does any unknown path,
// so null means that the index page itself is absent.
const EmbeddedAsset* AssetIndex::resolve(std::string_view url_path) const {
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  if (auto found = by_path_.find(url_path); found != by_path_.end()) return found->second;
  std::string with_html = std::string(url_path) + ".html";
  if (auto found = by_path_.find(with_html); found != by_path_.end()) return found->second;
  if (auto found = by_path_.find("/index.html"); found != by_path_.end()) return found->second;
  return nullptr;
}

// plain_size must be exact. A longer result doesn't fit the buffer and makes the decoder fail; a
// shorter one succeeds but is caught by comparing the size it wrote.
std::expected<std::string, std::string> inflate(const EmbeddedAsset& asset) {
  std::string out(asset.plain_size, '\0');
  size_t size = out.size();
  auto result = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size)
    return std::unexpected("Could not unpack the interface file " + std::string(asset.path));
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view extension, type;
  };
  static constexpr Kind KINDS[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"}, {".wasm", "application/wasm"}, {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"}, {".webmanifest", "application/manifest+json"},
  };
  // Only the end of the path counts, and case matters: "app.js.map" is served as JSON, not as a
  // script.
  for (const auto& kind : KINDS)
    if (path.ends_with(kind.extension)) return kind.type;
  return "application/octet-stream";
}

ServedAsset serve_asset(const AssetIndex& index, std::string_view url_path, std::string_view extra_connect_source) {
  ServedAsset served;
  const EmbeddedAsset* asset = index.resolve(url_path);
  const std::vector<std::string> hashes = page_script_hashes(asset);
  if (!asset) {
    served.content_type = "text/html; charset=utf-8";
    served.body = std::string(NOT_BUILT_PAGE);
    served.policy = config::policy_header(hashes, extra_connect_source);
    return served;
  }
  auto plain = inflate(*asset);
  if (!plain) {
    served.status = 500;
    served.content_type = "text/plain; charset=utf-8";
    served.body = plain.error();
    return served;
  }
  // Uses the path of the entry found, not the requested one: "/about" has no extension, but the
  // "/about.html" behind it does.
  served.content_type = std::string(content_type_for(asset->path));
  served.body = std::move(*plain);
  if (asset->path.ends_with(".html")) served.policy = config::policy_header(hashes, extra_connect_source);
  return served;
}

// Built on the first call and shared afterwards; simultaneous first calls wait for the one
// construction.
const AssetIndex& embedded_index() {
  static const AssetIndex index(embedded_assets());
  return index;
}

}  // namespace tavrin::shell
