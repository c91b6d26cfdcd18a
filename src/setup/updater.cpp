/*
 * Turns a configuration into a usable updater, asks the feed for a newer version, and fetches and
 * installs a package. obtain must succeed first, since the other two functions work from the key
 * and layout it worked out. check yields the record that download_and_install takes, and the
 * package travels in memory from the download through the signature check to the unpacking. Any
 * failure ends the step at once and returns its text.
 */
#include "setup/updater.hpp"

#include "setup/updater_http.hpp"

namespace tavrin::updater {
namespace {

std::string user_agent(const UpdaterConfig& config) { return "tavrin-updater/" + config.current_version; }

HttpLimits limits_of(const UpdaterConfig& config) {
  HttpLimits limits;
  limits.connect_timeout_s = config.connect_timeout_s;
  limits.stall_seconds = config.stall_seconds;
  limits.ca_file = config.ca_file;
  return limits;
}

}  // namespace

std::expected<Updater, std::string> obtain(UpdaterConfig config) {
  if (config.endpoint.empty()) return std::unexpected(std::string(NO_FEED_TEXT));
  if (!config.endpoint.starts_with("https://")) return std::unexpected("the update feed must be an https address");
  auto key = parse_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  // A missing layout is not an error here: such a copy can still check the feed, and only
  // installing is refused.
  auto layout = installed_layout(config.executable);
  return Updater{std::move(config), *key, std::move(layout)};
}

std::expected<std::optional<UpdateRecord>, std::string> check(const Updater& updater) {
  HttpLimits limits = limits_of(updater.config);
  // The manifest is small, so its whole transfer gets a deadline; the package download leaves
  // total_timeout_s at 0.
  limits.total_timeout_s = updater.config.manifest_timeout_s;
  limits.max_bytes = MAX_MANIFEST_BYTES;
  limits.too_large_text = "the update feed's manifest is larger than 1 MiB";
  HttpRequest request{updater.config.endpoint, "application/json", user_agent(updater.config),
                      "the update feed answered with status: ", {}};
  auto manifest = http_get(request, limits);
  if (!manifest) return std::unexpected(manifest.error());
  return read_manifest(*manifest, updater.config.current_version);
}

std::expected<std::filesystem::path, std::string> download_and_install(const Updater& updater, const UpdateRecord& record,
                                                                        const InstallCallbacks& callbacks) {
  if (!updater.layout) return std::unexpected("this copy of Tavrin runs from a build folder; updates come with the installed copy");
  HttpLimits limits = limits_of(updater.config);
  limits.max_bytes = updater.config.max_package_bytes;
  uint64_t most = updater.config.max_package_bytes;
  // Whole mebibytes read as such: 256u << 20 gives "256 MiB", while 1000 gives "1000 bytes".
  limits.too_large_text = "the update package is larger than " +
                          (most % (1u << 20) ? std::to_string(most) + " bytes" : std::to_string(most >> 20) + " MiB");
  HttpRequest request{record.url, "application/octet-stream", user_agent(updater.config),
                      "Download request failed with status: ", callbacks.on_piece};
  auto package = http_get(request, limits);
  if (!package) return std::unexpected(package.error());
  if (callbacks.on_downloaded) callbacks.on_downloaded();
  // The signature must hold before the archive is opened, so unverified bytes are not unpacked.
  if (auto verified = verify_package(*package, record.signature, updater.key); !verified)
    return std::unexpected(verified.error());
  return install_package(*updater.layout, record.version, *package, updater.config.write_fault);
}

}  // namespace tavrin::updater
