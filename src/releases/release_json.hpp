// Reading and writing the release records as JSON. One reader for every record: an object
// (unknown keys ignored, absent keys defaulted) or a positional array of the values in field
// order; integers must be written without fraction or exponent. The writer is compact, in field
// order, with each field's always/null/omitted rule.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "releases/release_records.hpp"

namespace tavrin::releases {

std::expected<OrganizerProject, std::string> project_from_json(const nlohmann::json& value);
std::expected<OrganizerTrack, std::string> track_from_json(const nlohmann::json& value);
std::expected<OrganizerAls, std::string> als_from_json(const nlohmann::json& value);
std::expected<OrganizerBounce, std::string> bounce_from_json(const nlohmann::json& value);
std::expected<OrganizerComment, std::string> comment_from_json(const nlohmann::json& value);
std::expected<MoveBounceRequest, std::string> move_request_from_json(const nlohmann::json& value);

void append_json(std::string& out, const OrganizerProject& project);
void append_json(std::string& out, const OrganizerBounce& bounce);
void append_json(std::string& out, const ShareLink& link);
// A mix's waveform alone: {"peaks":[…]} and "waveformChannels" when it has them.
void append_waveform_json(std::string& out, const OrganizerBounce& bounce);

std::string to_json_text(const OrganizerProject& project);
std::string to_json_text(const std::vector<OrganizerProject>& projects);
std::string to_json_text(const ShareLink& link);

}  // namespace tavrin::releases
