/*
 * Turns the bytes of manifest.json into a checked ShareManifest in two steps: parse_manifest makes
 * JSON of them, then read_manifest fits that value to the record. Each record lists its fields
 * once in a visitor function, and read_record walks that list for both the object and the array
 * form, picking a read_value overload by the member's type. A misfit travels up as a message, each
 * level adding where it happened.
 */
#include "sharing/share_manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "core/outside_json.hpp"
#include "releases/release_json.hpp"

namespace tavrin::share_manifest {
namespace {

using json = nlohmann::json;
using Refusal = std::optional<std::string>;

// Every field of both records is required; `optional` ones take null or absence as none but
// still need their place in the array form.
template <class F>
bool manifest_fields(ShareManifest& m, F&& f) {
  // The chain stops at the first `f` that returns false, which is how a reader ends the walk. The
  // order here is also the order of the array form, so a field put in the middle shifts the
  // position of those after it.
  return f("formatVersion", m.format_version, true) && f("shareId", m.share_id, true) &&
         f("sourceProjectId", m.source_project_id, true) && f("sourceProducer", m.source_producer, false) &&
         f("name", m.name, true) && f("artist", m.artist, true) && f("releaseDate", m.release_date, true) &&
         f("notes", m.notes, true) && f("releaseType", m.release_type, true) &&
         f("coverAsset", m.cover_asset, false) && f("tracks", m.tracks, true);
}
// Must equal the number of `f` calls above: read_record checks an array's length against it once
// and then indexes by position, so too small a count would read past the end.
constexpr std::size_t MANIFEST_FIELDS = 11;

template <class F>
bool track_fields(ManifestTrack& t, F&& f) {
  return f("sourceTrackId", t.source_track_id, true) && f("title", t.title, true) &&
         f("comment", t.comment, true) && f("audioAsset", t.audio_asset, true) &&
         f("sourceBounceId", t.source_bounce_id, true) && f("bounce", t.bounce, true);
}
constexpr std::size_t TRACK_FIELDS = 6;

Refusal wrong(const json& v, std::string_view expected) {
  return commands::detail::wrong(v, expected).error();
}

Refusal read_value(const json& v, std::string& out) {
  if (!v.is_string()) return wrong(v, "a string");
  out = v.get_ref<const std::string&>();
  return std::nullopt;
}

// A number without fraction or exponent from 0 to 2^32 - 1.
Refusal read_value(const json& v, uint32_t& out) {
  // A fraction or an exponent makes a float in the parser: the wrong type here.
  if (!v.is_number_integer()) return wrong(v, "u32");
  // Negative integers are held as signed and the others as unsigned, so each kind needs its own
  // comparison: 4294967295 passes, while 4294967296 and -1 are refused.
  const bool in_range = v.is_number_unsigned() ? v.get<uint64_t>() <= UINT32_MAX
                                               : v.get<int64_t>() >= 0 && v.get<int64_t>() <= int64_t{UINT32_MAX};
  if (!in_range) return fmt::format("invalid value: integer `{}`, expected u32", v.dump());
  out = static_cast<uint32_t>(v.get<int64_t>());
  return std::nullopt;
}

Refusal read_value(const json& v, releases::OrganizerBounce& out) {
  auto bounce = releases::bounce_from_json(v);
  if (!bounce) return bounce.error();
  out = std::move(*bounce);
  return std::nullopt;
}

Refusal read_value(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  std::string text;
  if (auto refused = read_value(v, text)) return refused;
  out = std::move(text);
  return std::nullopt;
}

// Declared ahead because read_record calls it for `tracks`, and its own body calls read_record for
// each track.
Refusal read_value(const json& v, std::vector<ManifestTrack>& out);

// An object by its keys (others ignored) or an array of exactly `count` values in field order.
template <class T, class Fields>
Refusal read_record(const json& v, T& out, std::string_view name, std::size_t count, Fields fields) {
  T record{};
  Refusal refused;
  if (v.is_object()) {
    // A missing key doesn't stop the walk, so a wrong type further on is reported first: with
    // `shareId` absent and `notes` a number, the refusal is about `notes`.
    const char* first_missing = nullptr;
    fields(record, [&](const char* key, auto& member, bool required) {
      auto found = v.find(key);
      if (found == v.end()) {
        if (required && !first_missing) first_missing = key;
        return true;
      }
      if (auto wrong_value = read_value(*found, member)) refused = fmt::format("{} for field `{}`", *wrong_value, key);
      return !refused;
    });
    if (refused) return refused;
    if (first_missing) return fmt::format("missing field `{}`", first_missing);
  } else if (v.is_array()) {
    if (v.size() != count)
      return fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, count);
    std::size_t index = 0;
    fields(record, [&](const char*, auto& member, bool) {
      if (auto wrong_value = read_value(v[index], member))
        refused = fmt::format("{} for element {} of {}", *wrong_value, index, name);
      ++index;
      return !refused;
    });
    if (refused) return refused;
  } else {
    return fmt::format("invalid type: {}, expected struct {}", commands::detail::describe(v), name);
  }
  // Assigned only once the whole record has been read, so a refusal leaves the caller's value
  // untouched.
  out = std::move(record);
  return std::nullopt;
}

Refusal read_value(const json& v, std::vector<ManifestTrack>& out) {
  if (!v.is_array()) return wrong(v, "a sequence");
  std::vector<ManifestTrack> tracks(v.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // The caller adds its own field to a track's refusal, giving for example "missing field
    // `title` for field `tracks`"; the track's index isn't part of it. An empty list is accepted.
    auto refused = read_record(v[i], tracks[i], "ManifestTrack", TRACK_FIELDS,
                               [](ManifestTrack& t, auto&& f) { return track_fields(t, f); });
    if (refused) return refused;
  }
  out = std::move(tracks);
  return std::nullopt;
}

}  // namespace

std::expected<json, std::string> parse_manifest(std::string_view bytes) {
  auto parsed = outside_json::parse(bytes);
  if (!parsed) return std::unexpected(fmt::format("manifest.json is not valid JSON: {}", parsed.error()));
  return parsed;
}

std::expected<ShareManifest, std::string> read_manifest(const json& value) {
  ShareManifest manifest;
  auto refused = read_record(value, manifest, "ShareManifest", MANIFEST_FIELDS,
                             [](ShareManifest& m, auto&& f) { return manifest_fields(m, f); });
  if (refused) return std::unexpected(fmt::format("manifest.json does not match the expected shape: {}", *refused));
  // Compared after the shape, so a bundle of another format gets this sentence only if its fields
  // still fit the records.
  if (manifest.format_version != SUPPORTED_FORMAT_VERSION)
    return std::unexpected(fmt::format(
        "This share bundle was made by a newer version of Tavrin (manifest format {}, this app supports {}). "
        "Update Tavrin to import it.",
        manifest.format_version, SUPPORTED_FORMAT_VERSION));
  return manifest;
}

}  // namespace tavrin::share_manifest
