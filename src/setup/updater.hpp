// The program's updater: configured by value (the build's feed and key, or a test's own), it
// checks the feed, downloads a package, verifies it against the key and installs it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "setup/updater_install.hpp"
#include "setup/updater_manifest.hpp"
#include "setup/updater_signature.hpp"

namespace tavrin::updater {

inline constexpr std::string_view NO_FEED_TEXT = "this build has no update feed";
inline constexpr uint64_t MAX_MANIFEST_BYTES = 1u << 20;
inline constexpr uint64_t MAX_PACKAGE_BYTES = 256u << 20;

struct UpdaterConfig {
  std::string endpoint;        // https address of the release manifest; empty: no feed
  std::string pubkey;          // base64 of the whole minisign public-key file
  std::string current_version;
  std::filesystem::path executable;  // the running program, which tells the installed copy
  std::string ca_file;         // extra trust for the feed (tests only); empty: the system store
  long connect_timeout_s = 20;
  long manifest_timeout_s = 30;
  long stall_seconds = 30;
  uint64_t max_package_bytes = MAX_PACKAGE_BYTES;
  WriteFault write_fault;      // tests only
};

struct Updater {
  UpdaterConfig config;
  PublicKey key;
  std::optional<InstallLayout> layout;  // none when running from a build tree
};

// Fails on an empty endpoint, a non-https one, or a key that is not a minisign Ed25519 key.
std::expected<Updater, std::string> obtain(UpdaterConfig config);

// The offered update when the feed names a strictly newer version; none otherwise.
std::expected<std::optional<UpdateRecord>, std::string> check(const Updater& updater);

struct InstallCallbacks {
  std::function<void(size_t piece, std::optional<uint64_t> content_length)> on_piece;
  std::function<void()> on_downloaded;  // before the signature check
};

// Downloads the whole package, verifies it, installs it; returns the program to start.
std::expected<std::filesystem::path, std::string> download_and_install(const Updater& updater, const UpdateRecord& record,
                                                                        const InstallCallbacks& callbacks);

}  // namespace tavrin::updater
