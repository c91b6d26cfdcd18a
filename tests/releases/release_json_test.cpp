/*
 * Pins the JSON form of releases, mixes, move requests and share links by parsing literal text,
 * checking the resulting records or the exact refusal, and writing records back to text. Objects
 * and positional arrays are both read, and both fill in defaults for optional fields. Round trips
 * show that writing reverses reading. A separate test with hand-filled fields catches keys that
 * are swapped in the same way in both directions.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "releases/release_json.hpp"

namespace tavrin::releases {
namespace {

using json = nlohmann::json;

// Turns either outcome into one string, so a single table can hold refusals and accepted input
// side by side.
std::string refusal(const std::expected<OrganizerProject, std::string>& read) {
  return read ? "<accepted>" : read.error();
}

TEST(ReleaseJson, MinimalObjectsTakeTheirDefaults) {
  auto project = project_from_json(json::parse(R"({"id":"r","created_at_ms":1,"updated_at_ms":2})"));
  ASSERT_TRUE(project) << project.error();
  // Only the three required fields are set, so the comparison shows that every absent key leaves
  // its field as a new record has it.
  OrganizerProject expected;
  expected.id = "r";
  expected.created_at_ms = 1;
  expected.updated_at_ms = 2;
  EXPECT_EQ(*project, expected);
  // Empty text fields are written as empty strings, while unset ones such as the cover, producer,
  // share id and manifest leave no key at all.
  EXPECT_EQ(to_json_text(*project),
            R"({"id":"r","name":"","artist":"","releaseDate":"","notes":"","releaseType":"album","tracks":[],)"
            R"("created_at_ms":1,"updated_at_ms":2,"origin":"native","shareShowTime":false})");

  auto track = track_from_json(json::parse(R"({"id":"t"})"));
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->include_in_export);
  EXPECT_FALSE(track->als_file);
  EXPECT_FALSE(track->final_bounce_id);

  // Unknown keys are ignored whatever their value; a null none-field is the same as an absent one.
  auto bounce = bounce_from_json(json::parse(R"({"id":"b","added_at_ms":5,"bounce":{"x":[1]},"integratedLufs":null})"));
  ASSERT_TRUE(bounce) << bounce.error();
  OrganizerBounce expected_bounce;
  expected_bounce.id = "b";
  expected_bounce.added_at_ms = 5;
  EXPECT_EQ(*bounce, expected_bounce);
  // The comparison above only shows that the reader and the record agree on a default. This pins
  // its actual value.
  EXPECT_EQ(bounce->volume, 1.0);

  // A number field takes an integer.
  auto timed = bounce_from_json(json::parse(R"({"id":"b","added_at_ms":5,"durationSec":12})"));
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->duration_sec, 12.0);

  // A missing target track asks for a new one; the other move fields are required.
  auto move = move_request_from_json(
      json::parse(R"({"sourceProjectId":"a","sourceTrackId":"t","bounceId":"b","targetProjectId":"c","newTrackId":"n",)"
                  R"("newTrackTitle":"N","updatedAtMs":3})"));
  ASSERT_TRUE(move) << move.error();
  EXPECT_FALSE(move->target_track_id);
  // The target track is given here and no new track would be needed, yet a missing title is still
  // refused.
  auto untitled = move_request_from_json(json::parse(
      R"({"sourceProjectId":"a","sourceTrackId":"t","bounceId":"b","targetProjectId":"c","targetTrackId":"t2",)"
      R"("newTrackId":"n","updatedAtMs":3})"));
  ASSERT_FALSE(untitled);
  EXPECT_EQ(untitled.error(), "missing field `newTrackTitle`");
}

TEST(ReleaseJson, RefusalsNameTheKeyOrPosition) {
  // Errors inside nested objects and arrays name only the innermost key. The Live set without an
  // id reports a plain missing `id`, and a bad element of `peaks` reports the array's key without
  // an index. A number with a decimal point or exponent is refused for an integer field even when
  // it is whole: 4.41e4 is reported as `44100.0`. The integer 9223372036854775808 is 2^63, one
  // more than an i64 can hold. In the positional form, ["r"] reports length 8 because elements 1
  // to 7 have defaults, and element 8, counted from zero, is the first required one missing.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `id`"},
      {R"({"id":"r","name":"n","created_at_ms":1,"tracks":[]})", "missing field `updated_at_ms`"},
      {R"({"id":"r","created_at_ms":12.0,"updated_at_ms":2})",
       "invalid type: floating point `12.0`, expected i64 for field `created_at_ms`"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":4.41e4})",
       "invalid type: floating point `44100.0`, expected i64 for field `updated_at_ms`"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 for field `updated_at_ms`"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"name":null})",
       "invalid type: null, expected a string for field `name`"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"t","bounces":[{"id":"b","added_at_ms":1,"peakDb":null}]}]})",
       "invalid type: null, expected f64 for field `peakDb`"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"t","bounces":[{"id":"b","added_at_ms":1,"sampleRate":4.41e4}]}]})",
       "invalid type: floating point `44100.0`, expected i64 for field `sampleRate`"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"t","alsFile":{"path":"/a.als","name":"a"}}]})",
       "missing field `id`"},
      {R"({"id":"r","created_at_ms":1,"updated_at_ms":2,"tracks":[{"id":"t","bounces":[{"id":"b","added_at_ms":1,"peaks":[0.5,"x"]}]}]})",
       "invalid type: string \"x\", expected f64 for field `peaks`"},
      {R"("r")", "invalid type: string \"r\", expected struct OrganizerProject"},
      // Positional form.
      {R"([])", "invalid length 0, expected struct OrganizerProject with 15 elements"},
      {R"(["r"])", "invalid length 8, expected struct OrganizerProject with 15 elements"},
      {R"(["r","","","","","album",null,[],1,2,"native",null,null,null,false,1])",
       "invalid length 16, expected struct OrganizerProject with 15 elements"},
      {R"(["r","","","","","album",null,[],1.5,2])",
       "invalid type: floating point `1.5`, expected i64 for element 8 of OrganizerProject"},
      {R"(["r","","","","","album",null,[["t",""]],1,2])", "<accepted>"},
      {R"(["r","","","","","album",null,[[]],1,2])",
       "invalid length 0, expected struct OrganizerTrack with 9 elements"},
  };
  // Each text must be valid JSON, since json::parse throws before the reader sees it. The text is
  // printed on a mismatch to show which row failed.
  for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(project_from_json(json::parse(text))), expected) << text;
}

TEST(ReleaseJson, PositionalReleaseLeavesOutTrailingDefaults) {
  // The array stops after the tenth of fifteen elements, the update time, which is the last one
  // without a default.
  auto project = project_from_json(json::parse(R"(["r","n","","","","single",null,[],1,2])"));
  ASSERT_TRUE(project) << project.error();
  EXPECT_EQ(project->release_type, "single");
  EXPECT_EQ(project->origin, "native");
  EXPECT_FALSE(project->cover_image_data_url);

  // A positional move request must carry its target track (null for none) to reach the later fields.
  auto move = move_request_from_json(json::parse(R"(["a","t","b","c",null,"n","N",3])"));
  ASSERT_TRUE(move) << move.error();
  EXPECT_FALSE(move->target_track_id);
  // Four elements end before the new track's id, title and time, which have no defaults.
  EXPECT_FALSE(move_request_from_json(json::parse(R"(["a","t","b","c"])")));
}

TEST(ReleaseJson, AFullReleaseRoundTripsByteForByte) {
  // The literal must match the writer's exact output: its key order, no spaces, and a decimal
  // point on whole numbers in floating-point fields, such as 6.0. The first track fills its
  // optional fields and the second leaves them empty, which shows two kinds of absence: `alsFile`
  // and `finalBounceId` are written as null, while `sourceTrackId` and `shareAlternateBounceId`
  // are left out. The manifest's keys are in alphabetical order, which is how nlohmann::json holds
  // object keys by default, so an unsorted manifest could not come back byte for byte.
  const std::string full =
      R"({"id":"r1","name":"Night \"Drive\"","artist":"Ana","releaseDate":"2024-05-01","notes":"line\nnext",)"
      R"("releaseType":"ep","coverImageDataUrl":"data:image/png;base64,AAA=","tracks":[)"
      R"({"id":"t1","title":"One","comment":"c","includeInExport":false,)"
      R"("alsFile":{"id":"a1","path":"/m/One.als","name":"One.als"},"bounces":[)"
      R"({"id":"b1","fileName":"one.wav","sourcePath":"/m/one.wav","fileSizeBytes":1234,"durationSec":12.5,)"
      R"("sampleRate":44100,"channelCount":2,"peaks":[0.0,0.5,1.0],"waveformChannels":["AAEC","AwQF"],)"
      R"("waveformPoints":1,"integratedLufs":-14.2,"dynamicRangeLu":6.0,"maxMomentaryLufs":-9.1,)"
      R"("maxMomentaryTimeSec":3.2,"maxShortTermLufs":-11.0,"maxShortTermTimeSec":4.0,"peakDb":-0.3,)"
      R"("samplePeakDb":-0.5,"clippedSampleCount":0,"dcOffsetDb":-90.0,"stereoCorrelation":0.8,)"
      R"("stereoBalanceDb":0.1,"bitDepth":24,"leadingSilenceSec":0.0,"trailingSilenceSec":1.5,"peakKind":"true",)"
      R"("analysisVersion":5,"volume":0.75,"added_at_ms":10,"timedComments":[)"
      R"({"id":"c1","timeSec":1.5,"text":"kick","created_at_ms":11}],"sourceBounceId":"sb","ownsAudioFile":true}],)"
      R"("finalBounceId":"b1","sourceTrackId":"st","shareAlternateBounceId":"b1"},)"
      R"({"id":"t2","title":"","comment":"","includeInExport":true,"alsFile":null,"bounces":[],"finalBounceId":null}],)"
      R"("created_at_ms":1,"updated_at_ms":2,"origin":"imported","sourceProducer":"Bo","shareId":"s1",)"
      R"("originManifest":{"a":[1,2.5,null],"b":"x"},"shareShowTime":true})";
  auto project = project_from_json(json::parse(full));
  ASSERT_TRUE(project) << project.error();
  EXPECT_EQ(to_json_text(*project), full);
  // A list is the same objects between brackets, joined by commas without spaces.
  EXPECT_EQ(to_json_text(std::vector{*project, *project}), "[" + full + "," + full + "]");
}

// Reading and writing share one field table, so a round trip cannot tell two keys bound to each
// other's fields: each key of a mix is pinned to its own field here, and written from it.
TEST(ReleaseJson, EachMixKeyIsBoundToItsOwnField) {
  // Among the mix's own fields no two of the same type share a value, so exchanging two keys
  // changes the result. Keep new values distinct as well, and avoid defaults: a clipped count of 7
  // or a leading silence of 0.25 shows that the key was really read, where 0 might not.
  const std::string text =
      R"({"id":"b1","fileName":"one.wav","sourcePath":"/m/one.wav","fileSizeBytes":1234,"durationSec":12.5,)"
      R"("sampleRate":44100,"channelCount":2,"peaks":[0.5],"waveformChannels":["AAEC"],"waveformPoints":1,)"
      R"("integratedLufs":-14.2,"dynamicRangeLu":6.0,"maxMomentaryLufs":-9.1,"maxMomentaryTimeSec":3.2,)"
      R"("maxShortTermLufs":-11.0,"maxShortTermTimeSec":4.0,"peakDb":-0.3,"samplePeakDb":-0.5,)"
      R"("clippedSampleCount":7,"dcOffsetDb":-90.0,"stereoCorrelation":0.8,"stereoBalanceDb":0.1,"bitDepth":24,)"
      R"("leadingSilenceSec":0.25,"trailingSilenceSec":1.5,"peakKind":"true","analysisVersion":5,"volume":0.75,)"
      R"("added_at_ms":10,"timedComments":[{"id":"c1","timeSec":1.5,"text":"kick","created_at_ms":11}],)"
      R"("sourceBounceId":"sb","ownsAudioFile":true})";
  // Filled by member name, without the reader. That makes it an independent reference for both
  // directions below.
  OrganizerBounce expected;
  expected.id = "b1";
  expected.file_name = "one.wav";
  expected.source_path = "/m/one.wav";
  expected.file_size_bytes = 1234;
  expected.duration_sec = 12.5;
  expected.sample_rate = 44100;
  expected.channel_count = 2;
  expected.peaks = std::vector{0.5};
  expected.waveform_channels = std::vector<std::string>{"AAEC"};
  expected.waveform_points = 1;
  expected.integrated_lufs = -14.2;
  expected.dynamic_range_lu = 6.0;
  expected.max_momentary_lufs = -9.1;
  expected.max_momentary_time_sec = 3.2;
  expected.max_short_term_lufs = -11.0;
  expected.max_short_term_time_sec = 4.0;
  expected.peak_db = -0.3;
  expected.sample_peak_db = -0.5;
  expected.clipped_sample_count = 7;
  expected.dc_offset_db = -90.0;
  expected.stereo_correlation = 0.8;
  expected.stereo_balance_db = 0.1;
  expected.bit_depth = 24;
  expected.leading_silence_sec = 0.25;
  expected.trailing_silence_sec = 1.5;
  expected.peak_kind = "true";
  expected.analysis_version = 5;
  expected.volume = 0.75;
  expected.added_at_ms = 10;
  expected.timed_comments = {{"c1", 1.5, "kick", 11}};
  expected.source_bounce_id = "sb";
  expected.owns_audio_file = true;

  auto bounce = bounce_from_json(json::parse(text));
  ASSERT_TRUE(bounce) << bounce.error();
  EXPECT_EQ(*bounce, expected);
  std::string written;
  // Writes the hand-filled record rather than the parsed one, so an error in reading cannot cancel
  // the same error in writing.
  append_json(written, expected);
  EXPECT_EQ(written, text);
}

// Unlike the optional fields of a release that are left out when unset, a link's missing time and
// fingerprint stay in the text as null, so its six keys are always present.
TEST(ReleaseJson, ShareLinkWritesNullsForMissingValues) {
  EXPECT_EQ(
      to_json_text(ShareLink{"r", "s", "https://x/y", 3, std::nullopt, std::nullopt}),
      R"({"projectId":"r","shareId":"s","url":"https://x/y","version":3,"publishedAtMs":null,"fingerprint":null})");
}

}  // namespace
}  // namespace tavrin::releases
