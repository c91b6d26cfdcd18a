/*
 * Converts the release records to JSON and back from one field table per record. Each Record
 * specialization lists its keys, members and rules once, and both the reader and the writer walk
 * that list with their own callback, so a change to the table changes both directions. Reading
 * fills a fresh record and hands it out only when all its fields were accepted; a bad value stops
 * the walk and travels up through vectors, optionals and nested records as text. Writing appends
 * to the caller's string. The public functions at the end mainly choose the record type.
 */
#include "releases/release_json.hpp"

#include <concepts>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "core/json_text.hpp"

namespace tavrin::releases {
namespace {

using json = nlohmann::json;
namespace text = schema_projection::json_text;

// Whether a key may be absent (and what an absent value becomes) and how the writer treats it.
// Optional fields are the *none* fields: null reads as no value.
enum class Rule {
  Required,    // absent refuses the record; always written
  // The default is the member initializer in the record struct: an absent `volume` reads as 1.0,
  // an absent `releaseType` as "album".
  Defaulted,   // absent takes the declared default; null refused; always written
  NullIfNone,  // optional; written as null when it has no value
  OmitIfNone,  // optional; left out when it has no value
};

template <class T>
struct Record;

template <>
struct Record<OrganizerComment> {
  static constexpr std::string_view name = "OrganizerComment";
  // Must equal the number of f calls below, because the reader takes it as the longest array it
  // accepts. A field added without raising it would make a full array too long.
  static constexpr std::size_t count = 4;
  // R is const when writing and non-const when reading. The && chain calls f in order and stops at
  // the first false; that order is also the position of each value in the array form.
  template <class R, class F>
  static bool fields(R& r, F&& f) {
    return f("id", r.id, Rule::Required) && f("timeSec", r.time_sec, Rule::Required) &&
           f("text", r.text, Rule::Required) && f("created_at_ms", r.created_at_ms, Rule::Required);
  }
};

template <>
struct Record<OrganizerAls> {
  static constexpr std::string_view name = "OrganizerAls";
  static constexpr std::size_t count = 3;
  template <class R, class F>
  static bool fields(R& r, F&& f) {
    return f("id", r.id, Rule::Required) && f("path", r.path, Rule::Required) && f("name", r.name, Rule::Required);
  }
};

template <>
struct Record<OrganizerBounce> {
  static constexpr std::string_view name = "OrganizerBounce";
  static constexpr std::size_t count = 32;
  template <class R, class F>
  static bool fields(R& r, F&& f) {
    using enum Rule;
    // `added_at_ms` is the 29th of 32 fields and required, so the array form needs at least 29
    // values and only the last three can be left out. A field inserted before the end shifts the
    // meaning of every later position.
    return f("id", r.id, Required) && f("fileName", r.file_name, Defaulted) &&
           f("sourcePath", r.source_path, OmitIfNone) && f("fileSizeBytes", r.file_size_bytes, Defaulted) &&
           f("durationSec", r.duration_sec, Defaulted) && f("sampleRate", r.sample_rate, Defaulted) &&
           f("channelCount", r.channel_count, Defaulted) && f("peaks", r.peaks, OmitIfNone) &&
           f("waveformChannels", r.waveform_channels, OmitIfNone) &&
           f("waveformPoints", r.waveform_points, OmitIfNone) && f("integratedLufs", r.integrated_lufs, NullIfNone) &&
           f("dynamicRangeLu", r.dynamic_range_lu, NullIfNone) &&
           f("maxMomentaryLufs", r.max_momentary_lufs, NullIfNone) &&
           f("maxMomentaryTimeSec", r.max_momentary_time_sec, NullIfNone) &&
           f("maxShortTermLufs", r.max_short_term_lufs, NullIfNone) &&
           f("maxShortTermTimeSec", r.max_short_term_time_sec, NullIfNone) && f("peakDb", r.peak_db, Defaulted) &&
           f("samplePeakDb", r.sample_peak_db, NullIfNone) &&
           f("clippedSampleCount", r.clipped_sample_count, NullIfNone) && f("dcOffsetDb", r.dc_offset_db, NullIfNone) &&
           f("stereoCorrelation", r.stereo_correlation, NullIfNone) &&
           f("stereoBalanceDb", r.stereo_balance_db, NullIfNone) && f("bitDepth", r.bit_depth, NullIfNone) &&
           f("leadingSilenceSec", r.leading_silence_sec, NullIfNone) &&
           f("trailingSilenceSec", r.trailing_silence_sec, NullIfNone) && f("peakKind", r.peak_kind, OmitIfNone) &&
           f("analysisVersion", r.analysis_version, OmitIfNone) && f("volume", r.volume, Defaulted) &&
           f("added_at_ms", r.added_at_ms, Required) && f("timedComments", r.timed_comments, Defaulted) &&
           f("sourceBounceId", r.source_bounce_id, OmitIfNone) && f("ownsAudioFile", r.owns_audio_file, Defaulted);
  }
};

template <>
struct Record<OrganizerTrack> {
  static constexpr std::string_view name = "OrganizerTrack";
  static constexpr std::size_t count = 9;
  template <class R, class F>
  static bool fields(R& r, F&& f) {
    using enum Rule;
    return f("id", r.id, Required) && f("title", r.title, Defaulted) && f("comment", r.comment, Defaulted) &&
           f("includeInExport", r.include_in_export, Defaulted) && f("alsFile", r.als_file, NullIfNone) &&
           f("bounces", r.bounces, Defaulted) && f("finalBounceId", r.final_bounce_id, NullIfNone) &&
           f("sourceTrackId", r.source_track_id, OmitIfNone) &&
           f("shareAlternateBounceId", r.share_alternate_bounce_id, OmitIfNone);
  }
};

template <>
struct Record<OrganizerProject> {
  static constexpr std::string_view name = "OrganizerProject";
  static constexpr std::size_t count = 15;
  template <class R, class F>
  static bool fields(R& r, F&& f) {
    using enum Rule;
    // The required fields are the 1st, 9th and 10th, so the array form needs at least ten values
    // although the ones between have defaults.
    return f("id", r.id, Required) && f("name", r.name, Defaulted) && f("artist", r.artist, Defaulted) &&
           f("releaseDate", r.release_date, Defaulted) && f("notes", r.notes, Defaulted) &&
           f("releaseType", r.release_type, Defaulted) && f("coverImageDataUrl", r.cover_image_data_url, OmitIfNone) &&
           f("tracks", r.tracks, Defaulted) && f("created_at_ms", r.created_at_ms, Required) &&
           f("updated_at_ms", r.updated_at_ms, Required) && f("origin", r.origin, Defaulted) &&
           f("sourceProducer", r.source_producer, OmitIfNone) && f("shareId", r.share_id, OmitIfNone) &&
           f("originManifest", r.origin_manifest, OmitIfNone) && f("shareShowTime", r.share_show_time, Defaulted);
  }
};

template <>
struct Record<MoveBounceRequest> {
  static constexpr std::string_view name = "MoveBounceRequest";
  static constexpr std::size_t count = 8;
  template <class R, class F>
  static bool fields(R& r, F&& f) {
    using enum Rule;
    return f("sourceProjectId", r.source_project_id, Required) && f("sourceTrackId", r.source_track_id, Required) &&
           f("bounceId", r.bounce_id, Required) && f("targetProjectId", r.target_project_id, Required) &&
           f("targetTrackId", r.target_track_id, NullIfNone) && f("newTrackId", r.new_track_id, Required) &&
           f("newTrackTitle", r.new_track_title, Required) && f("updatedAtMs", r.updated_at_ms, Required);
  }
};

template <>
struct Record<ShareLink> {
  static constexpr std::string_view name = "ShareLink";
  static constexpr std::size_t count = 6;
  template <class R, class F>
  static bool fields(R& r, F&& f) {
    using enum Rule;
    // The last three are written as null instead of being dropped, so a written link has the same
    // six keys whether or not they hold a value.
    return f("projectId", r.project_id, Required) && f("shareId", r.share_id, Required) && f("url", r.url, Required) &&
           f("version", r.version, NullIfNone) && f("publishedAtMs", r.published_at_ms, NullIfNone) &&
           f("fingerprint", r.fingerprint, NullIfNone);
  }
};

// True only for types with a Record specialization, since the primary template has no definition.
// It keeps the record overloads from competing with those for strings, numbers, vectors and
// optionals.
template <class T>
concept IsRecord = requires {
  Record<T>::count;
};

// ---- reading ----

// A refusal; `located` once it names the field or position it concerns.
struct ReadError {
  std::string text;
  bool located = false;
};
using Refusal = std::optional<ReadError>;

Refusal wrong_type(const json& value, std::string_view expected) {
  return ReadError{commands::detail::wrong(value, expected).error()};
}

Refusal read_value(const json& v, std::string& out) {
  if (!v.is_string()) return wrong_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return std::nullopt;
}

Refusal read_value(const json& v, bool& out) {
  if (!v.is_boolean()) return wrong_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

Refusal read_value(const json& v, int64_t& out) {
  // A fraction or an exponent makes a float in the parser: the wrong type for an integer field.
  if (!v.is_number_integer()) return wrong_type(v, "i64");
  // The parser stores non-negative integers as unsigned 64-bit, so 9223372036854775808, one more
  // than INT64_MAX, arrives intact. Without this check the conversion below would make it
  // negative.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return ReadError{fmt::format("invalid value: integer `{}`, expected i64", v.dump())};
  out = v.get<int64_t>();
  return std::nullopt;
}

Refusal read_value(const json& v, double& out) {
  if (!v.is_number()) return wrong_type(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

// Takes any JSON value, so nothing is refused for its type; inside an optional, null is caught
// earlier and reads as no value. `replace` substitutes invalid UTF-8, where the default handler
// would throw.
Refusal read_value(const json& v, JsonText& out) {
  out.text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  return std::nullopt;
}

// Declared ahead so that the vector and optional overloads can find it: records nest, as a project
// holds tracks that hold mixes.
template <IsRecord T>
Refusal read_value(const json& v, T& out);

// Elements go into a separate vector, so `out` is unchanged when one is refused. The refusal
// carries no index: a string among the peaks is reported just for field `peaks`.
template <class T>
Refusal read_value(const json& v, std::vector<T>& out) {
  if (!v.is_array()) return wrong_type(v, "a sequence");
  std::vector<T> items(v.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (auto refused = read_value(v[i], items[i])) return refused;
  out = std::move(items);
  return std::nullopt;
}

// An absent key never gets here; null means no value, and anything else must be a valid T. This
// stands after the vector overload because optional lists such as `peaks` call that one.
template <class T>
Refusal read_value(const json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T value{};
  if (auto refused = read_value(v, value)) return refused;
  out = std::move(value);
  return std::nullopt;
}

// Nested records name their own failing field; anything else is located here.
Refusal locate(Refusal refused, std::string_view where) {
  // The innermost name wins: for a null `volume` inside a mix the text ends in "for field
  // `volume`", and the enclosing `bounces` and `tracks` pass it on unchanged because `located` is
  // already true.
  if (refused && !refused->located) refused = ReadError{fmt::format("{} for {}", refused->text, where), true};
  return refused;
}

template <IsRecord T>
Refusal read_value(const json& v, T& out) {
  using Info = Record<T>;
  T record{};
  Refusal refused;
  if (v.is_object()) {
    // A missing key is noted and the walk goes on, so a present value of the wrong type is
    // reported ahead of a missing required key. With several missing, the first in field order is
    // named.
    const char* first_missing = nullptr;
    Info::fields(record, [&](const char* key, auto& member, Rule rule) {
      auto found = v.find(key);
      if (found == v.end()) {
        if (rule == Rule::Required && !first_missing) first_missing = key;
        return true;
      }
      refused = locate(read_value(*found, member), fmt::format("field `{}`", key));
      return !refused;
    });
    if (refused) return refused;
    if (first_missing) return ReadError{fmt::format("missing field `{}`", first_missing), true};
  } else if (v.is_array()) {
    const std::size_t size = v.size();
    auto invalid_length = [&](std::size_t n) {
      return ReadError{
          fmt::format("invalid length {}, expected struct {} with {} elements", n, Info::name, Info::count), true};
    };
    // Extra values are refused, unlike unknown keys of an object.
    if (size > Info::count) return invalid_length(size);
    std::size_t index = 0;
    Info::fields(record, [&](const char*, auto& member, Rule rule) {
      // The number in the message is the position of the first required field not supplied, not
      // the array's size. A mix given as five valid values passes over its defaulted fields and is
      // refused with "invalid length 28".
      if (index >= size) {
        // A trailing run may be left out only where every field has a default.
        if (rule == Rule::Required) refused = invalid_length(index);
        ++index;
        return !refused;
      }
      refused = locate(read_value(v[index], member), fmt::format("element {} of {}", index, Info::name));
      ++index;
      return !refused;
    });
    if (refused) return refused;
  } else {
    return ReadError{fmt::format("invalid type: {}, expected struct {}", commands::detail::describe(v), Info::name),
                     true};
  }
  // Reached only with all fields accepted; on each refusal above `out` keeps its old value.
  out = std::move(record);
  return std::nullopt;
}

template <IsRecord T>
std::expected<T, std::string> read_record(const json& value) {
  T record{};
  if (auto refused = read_value(value, record)) return std::unexpected(std::move(refused->text));
  return record;
}

// ---- writing ----

void write_value(std::string& out, const std::string& v) { text::append_string(out, v); }
void write_value(std::string& out, bool v) { text::append_bool(out, v); }
void write_value(std::string& out, int64_t v) { text::append_number(out, v); }
void write_value(std::string& out, double v) { text::append_number(out, v); }
// Inserted without quoting or escaping, so the text must itself be one complete JSON value, as the
// reader's dump makes it.
void write_value(std::string& out, const JsonText& v) { out += v.text; }

template <IsRecord T>
void write_value(std::string& out, const T& record);

template <class T>
void write_value(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_value(out, items[i]);
  }
  out += ']';
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <IsRecord T>
void write_value(std::string& out, const T& record) {
  out += '{';
  bool first = true;
  Record<T>::fields(record, [&](const char* key, const auto& member, Rule rule) {
    if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
      // An omitted field returns before the comma is placed and before `first` is cleared, so
      // leaving out fields, wherever they stand, gives no stray comma.
      if (!member && rule == Rule::OmitIfNone) return true;
    }
    if (!first) out += ',';
    first = false;
    text::append_string(out, key);
    out += ':';
    // An empty optional that gets this far keeps its key with null. A mix without values has
    // `"integratedLufs":null` but no `peaks` key.
    if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
      if (member)
        write_value(out, *member);
      else
        out += "null";
    } else {
      write_value(out, member);
    }
    return true;
  });
  out += '}';
}

}  // namespace

// Checks shape and types, not meaning: an empty id is accepted here, and save_project is where a
// blank release id is refused.
std::expected<OrganizerProject, std::string> project_from_json(const json& value) {
  return read_record<OrganizerProject>(value);
}
std::expected<OrganizerTrack, std::string> track_from_json(const json& value) {
  return read_record<OrganizerTrack>(value);
}
std::expected<OrganizerAls, std::string> als_from_json(const json& value) { return read_record<OrganizerAls>(value); }
std::expected<OrganizerBounce, std::string> bounce_from_json(const json& value) {
  return read_record<OrganizerBounce>(value);
}
std::expected<OrganizerComment, std::string> comment_from_json(const json& value) {
  return read_record<OrganizerComment>(value);
}
std::expected<MoveBounceRequest, std::string> move_request_from_json(const json& value) {
  return read_record<MoveBounceRequest>(value);
}

void append_json(std::string& out, const OrganizerProject& project) { write_value(out, project); }
void append_json(std::string& out, const OrganizerBounce& bounce) { write_value(out, bounce); }
void append_json(std::string& out, const ShareLink& link) { write_value(out, link); }

// `peaks` is written in any case, as `[]` when the mix has none, whereas the record writer would
// leave the key out. A mix with neither part gives `{"peaks":[]}`.
void append_waveform_json(std::string& out, const OrganizerBounce& bounce) {
  out += R"({"peaks":)";
  write_value(out, bounce.peaks.value_or(std::vector<double>{}));
  if (bounce.waveform_channels) {
    out += R"(,"waveformChannels":)";
    write_value(out, *bounce.waveform_channels);
  }
  out += '}';
}

std::string to_json_text(const OrganizerProject& project) {
  std::string out;
  write_value(out, project);
  return out;
}

std::string to_json_text(const std::vector<OrganizerProject>& projects) {
  std::string out;
  write_value(out, projects);
  return out;
}

std::string to_json_text(const ShareLink& link) {
  std::string out;
  write_value(out, link);
  return out;
}

}  // namespace tavrin::releases
