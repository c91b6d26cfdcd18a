// The web interface carried inside the program: every file of the bundle, Brotli-compressed,
// keyed by its URL path, and the rules by which a request path finds its file.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-abc123.js"
  const unsigned char* data;
  size_t size;        // compressed
  size_t plain_size;  // after inflating
  // For pages: the content-security sources of their inline scripts ("'sha256-…'", space-separated).
  std::string_view script_hashes;
};

// The table generated at build time from ui/dist; empty when the interface was not built.
std::span<const EmbeddedAsset> embedded_assets();

// Script hashes of the inline scripts the shell places into its pages; the shell injects
// none (events are delivered by script evaluation, outside the page's policy), so no nonce either.
std::span<const std::string> shell_script_hashes();

// What script-src adds for one asset: its own inline-script hashes and the shell's.
std::vector<std::string> page_script_hashes(const EmbeddedAsset* asset);

class AssetIndex {
 public:
  explicit AssetIndex(std::span<const EmbeddedAsset> table);
  // A trailing "/" is dropped; then the path as is, then with ".html", then "/index.html".
  const EmbeddedAsset* resolve(std::string_view url_path) const;
  bool empty() const { return by_path_.empty(); }

 private:
  std::unordered_map<std::string_view, const EmbeddedAsset*> by_path_;
};

std::expected<std::string, std::string> inflate(const EmbeddedAsset& asset);
std::string_view content_type_for(std::string_view path);

struct ServedAsset {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // the content security policy, for pages
};

// Answers a request path of the interface from the table (the not-built page when it is empty).
// `extra_connect_source` names the loopback server's own origin for the policy.
ServedAsset serve_asset(const AssetIndex& index, std::string_view url_path, std::string_view extra_connect_source = {});

// The index over the program's own table, built on first use.
const AssetIndex& embedded_index();

extern const std::string_view NOT_BUILT_PAGE;

}  // namespace tavrin::shell
