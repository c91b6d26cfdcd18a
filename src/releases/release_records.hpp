// A release as plain values: the release, its ordered tracks, each track's linked Live set and
// mixes, each mix's timed comments; beside them the mix-move request and a release's share link.
// Field order is declaration order, which is also the order the JSON writer uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::releases {

inline constexpr const char* DEFAULT_RELEASE_TYPE = "album";
inline constexpr const char* NATIVE_ORIGIN = "native";

// A JSON value kept as its compact text (an imported release's manifest).
struct JsonText {
  std::string text;
  bool operator==(const JsonText&) const = default;
};

struct OrganizerComment {
  std::string id;
  double time_sec = 0;
  std::string text;
  int64_t created_at_ms = 0;
  bool operator==(const OrganizerComment&) const = default;
};

struct OrganizerAls {
  std::string id;
  std::string path;
  std::string name;
  bool operator==(const OrganizerAls&) const = default;
};

struct OrganizerBounce {
  std::string id;
  std::string file_name;
  std::optional<std::string> source_path;
  int64_t file_size_bytes = 0;
  double duration_sec = 0;
  int64_t sample_rate = 0;
  int64_t channel_count = 0;
  // None when the mix was sent or listed without its waveform (the list leaves both out; a save
  // without them keeps the stored ones).
  std::optional<std::vector<double>> peaks;
  std::optional<std::vector<std::string>> waveform_channels;
  std::optional<int64_t> waveform_points;
  std::optional<double> integrated_lufs;
  std::optional<double> dynamic_range_lu;
  std::optional<double> max_momentary_lufs;
  std::optional<double> max_momentary_time_sec;
  std::optional<double> max_short_term_lufs;
  std::optional<double> max_short_term_time_sec;
  double peak_db = 0;
  std::optional<double> sample_peak_db;
  std::optional<int64_t> clipped_sample_count;
  std::optional<double> dc_offset_db;
  std::optional<double> stereo_correlation;
  std::optional<double> stereo_balance_db;
  std::optional<int64_t> bit_depth;
  std::optional<double> leading_silence_sec;
  std::optional<double> trailing_silence_sec;
  std::optional<std::string> peak_kind;
  std::optional<int64_t> analysis_version;
  double volume = 1.0;
  int64_t added_at_ms = 0;
  std::vector<OrganizerComment> timed_comments;
  std::optional<std::string> source_bounce_id;
  bool owns_audio_file = false;
  bool operator==(const OrganizerBounce&) const = default;
};

struct OrganizerTrack {
  std::string id;
  std::string title;
  std::string comment;
  bool include_in_export = true;
  std::optional<OrganizerAls> als_file;
  std::vector<OrganizerBounce> bounces;
  std::optional<std::string> final_bounce_id;
  std::optional<std::string> source_track_id;
  std::optional<std::string> share_alternate_bounce_id;
  bool operator==(const OrganizerTrack&) const = default;
};

struct OrganizerProject {
  std::string id;
  std::string name;
  std::string artist;
  std::string release_date;
  std::string notes;
  std::string release_type = DEFAULT_RELEASE_TYPE;
  std::optional<std::string> cover_image_data_url;
  std::vector<OrganizerTrack> tracks;
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  std::string origin = NATIVE_ORIGIN;
  std::optional<std::string> source_producer;
  std::optional<std::string> share_id;
  std::optional<JsonText> origin_manifest;
  bool share_show_time = false;
  bool operator==(const OrganizerProject&) const = default;
};

// Moves one mix to a track of another release; no target track asks for a new one.
struct MoveBounceRequest {
  std::string source_project_id;
  std::string source_track_id;
  std::string bounce_id;
  std::string target_project_id;
  std::optional<std::string> target_track_id;
  std::string new_track_id;
  std::string new_track_title;
  int64_t updated_at_ms = 0;
  bool operator==(const MoveBounceRequest&) const = default;
};

// The stored link of a published release.
struct ShareLink {
  std::string project_id;
  std::string share_id;
  std::string url;
  std::optional<int64_t> version;
  std::optional<int64_t> published_at_ms;
  std::optional<std::string> fingerprint;
  bool operator==(const ShareLink&) const = default;
};

}  // namespace tavrin::releases
