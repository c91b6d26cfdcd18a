// "manifest.json" of a share bundle as the import reads it: the release's texts, its cover
// entry and, per track, the audio entry and the sender's final mix. Only the records live here;
// the import keeps the parsed value whole beside the release.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "releases/release_records.hpp"

namespace tavrin::share_manifest {

inline constexpr uint32_t SUPPORTED_FORMAT_VERSION = 1;

struct ManifestTrack {
  std::string source_track_id;
  std::string title;
  std::string comment;
  std::string audio_asset;
  std::string source_bounce_id;
  releases::OrganizerBounce bounce;
};

struct ShareManifest {
  uint32_t format_version = 0;
  std::string share_id;
  std::string source_project_id;
  std::optional<std::string> source_producer;
  std::string name;
  std::string artist;
  std::string release_date;
  std::string notes;
  std::string release_type;
  std::optional<std::string> cover_asset;
  std::vector<ManifestTrack> tracks;
};

// The entry's bytes as JSON, or "manifest.json is not valid JSON: …".
std::expected<nlohmann::json, std::string> parse_manifest(std::string_view bytes);

// The record read from the parsed value: "manifest.json does not match the expected shape: …"
// for a missing key or a wrong type, the newer-version sentence for any format but 1.
std::expected<ShareManifest, std::string> read_manifest(const nlohmann::json& value);

}  // namespace tavrin::share_manifest
