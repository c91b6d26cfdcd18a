/*
 * Builds the JSON bodies sent to the share service and turns its replies into typed records.
 * Requests are written either through nlohmann's sorted objects or by hand where the member order
 * differs. A reply goes through read_reply, which parses the body and hands it to the decode
 * specialization of the wanted type; small readers below that throw Unreadable at the first
 * misfit, and read_reply turns it into a ShareError, so that exception stays inside this code.
 */
#include "sharing/share_messages.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/outside_json.hpp"

namespace tavrin::share_client {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// The default handler makes dump throw on text that isn't valid UTF-8; this one writes the
// replacement character U+FFFD instead, so a badly encoded title or label can't abort a request.
constexpr auto REPLACE = json::error_handler_t::replace;

std::string json_string(std::string_view text) { return json(text).dump(-1, ' ', false, REPLACE); }

}  // namespace

BlobRef to_ref(const LocalBlob& blob) { return {blob.sha256, blob.size, blob.content_type}; }
CommitBlob to_commit(const LocalBlob& blob) { return {blob.sha256, blob.content_type}; }

std::expected<std::string, std::string> canonical_manifest(std::string_view manifest_text) {
  auto parsed = outside_json::parse(manifest_text);
  if (!parsed) return std::unexpected(parsed.error());
  // nlohmann's json keeps object members in a sorted map.
  return parsed->dump(-1, ' ', false, REPLACE);
}

std::string upload_plan_request(const std::vector<BlobRef>& blobs) {
  json entries = json::array();
  // Each inner pair starts with a string, so nlohmann builds an object rather than an array.
  // Members come out sorted by key whatever the order written here: contentType, sha256, size.
  for (const auto& blob : blobs)
    entries.push_back({{"contentType", blob.content_type}, {"sha256", blob.sha256}, {"size", blob.size}});
  return json{{"blobs", std::move(entries)}}.dump(-1, ' ', false, REPLACE);
}

std::string pairing_request(const std::optional<std::string>& label) {
  // No label is sent as {"label":null}, while an empty label stays a string: {"label":""}.
  return "{\"label\":" + (label ? json_string(*label) : std::string("null")) + "}";
}

// Assembled by hand to keep the order html, manifest, blobs, baseVersion, which a sorted json
// object would change. `body.manifest` is spliced in unquoted and unchecked, so it must already be
// valid JSON, as canonical_manifest returns it; an empty string would break the whole body.
std::string commit_request(const CommitBody& body) {
  std::string out = "{\"html\":" + json_string(body.html) + ",\"manifest\":" + body.manifest + ",\"blobs\":[";
  for (std::size_t i = 0; i < body.blobs.size(); ++i) {
    if (i) out += ',';
    out += "{\"sha256\":" + json_string(body.blobs[i].sha256) + ",\"contentType\":" + json_string(body.blobs[i].content_type) +
           "}";
  }
  out += "],\"baseVersion\":";
  out += body.base_version ? std::to_string(*body.base_version) : "null";
  out += '}';
  return out;
}

namespace {

// The first misfit of a reply, thrown from deep inside a reader and caught at its top.
struct Unreadable {
  std::string message;
};

const char* kind(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number with a fraction";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value";
  }
}

// Hands the value back so that calls can be nested; the reference points into the parsed reply and
// is good only while that lives.
const json& object(const json& value, std::string_view what) {
  if (!value.is_object()) throw Unreadable{fmt::format("{} is {}, expected an object", what, kind(value))};
  return value;
}

// Never returns null when `required` is true, which lets callers dereference at once. A required
// member that is null is still returned, and the caller's type check then refuses it; for an
// optional one, null and absence both give nullptr.
const json* member(const json& obj, std::string_view key, bool required) {
  auto found = obj.find(key);
  if (found == obj.end() || (!required && found->is_null())) {
    if (required) throw Unreadable{fmt::format("missing field `{}`", key)};
    return nullptr;
  }
  return &*found;
}

// Being noreturn lets callers go on as if the type were right, and lets as_i64 end without a
// return.
[[noreturn]] void wrong(std::string_view key, const json& value, std::string_view expected) {
  throw Unreadable{fmt::format("field `{}` is {}, expected {}", key, kind(value), expected)};
}

std::string text(const json& obj, std::string_view key) {
  const json& value = *member(obj, key, true);
  if (!value.is_string()) wrong(key, value, "a string");
  return value.get<std::string>();
}

std::optional<std::string> optional_text(const json& obj, std::string_view key) {
  const json* value = member(obj, key, false);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrong(key, *value, "a string");
  return value->get<std::string>();
}

// Unsigned values need the upper bound, since 9223372036854775807 fits and 9223372036854775808
// would turn negative in the cast. Negative integers take the second branch, and a float such as
// 1.0 is refused.
int64_t as_i64(std::string_view key, const json& value) {
  if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(value.get<uint64_t>());
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  wrong(key, value, "a signed 64-bit integer");
}

int64_t integer(const json& obj, std::string_view key) { return as_i64(key, *member(obj, key, true)); }

std::optional<int64_t> optional_integer(const json& obj, std::string_view key) {
  const json* value = member(obj, key, false);
  if (!value) return std::nullopt;
  return as_i64(key, *value);
}

bool boolean(const json& obj, std::string_view key) {
  const json& value = *member(obj, key, true);
  if (!value.is_boolean()) wrong(key, value, "a boolean");
  return value.get<bool>();
}

const json& array(const json& obj, std::string_view key) {
  const json& value = *member(obj, key, true);
  if (!value.is_array()) wrong(key, value, "an array");
  return value;
}

// Has no general body, so a reply type without its own specialization fails to build instead of
// being read wrongly.
template <class T>
T decode(const json& value);

template <>
Issued decode<Issued>(const json& value) {
  return {text(object(value, "the reply"), "token")};
}
template <>
Phone decode<Phone>(const json& value) {
  const json& obj = object(value, "a phone");
  // Braced initializers run from left to right, so of several misfits the one listed first is
  // reported.
  return {text(obj, "id"), optional_text(obj, "label"), integer(obj, "createdAt"), optional_integer(obj, "lastSeenAt")};
}
template <>
Listed decode<Listed>(const json& value) {
  Listed listed;
  for (const auto& phone : array(object(value, "the reply"), "phones")) listed.phones.push_back(decode<Phone>(phone));
  return listed;
}
template <>
PairedPhone decode<PairedPhone>(const json& value) {
  const json& obj = object(value, "the reply");
  return {text(obj, "id"), text(obj, "code"), text(obj, "pairUrl")};
}
template <>
CreatedShare decode<CreatedShare>(const json& value) {
  const json& obj = object(value, "the reply");
  return {text(obj, "id"), text(obj, "url")};
}
template <>
ShareInfo decode<ShareInfo>(const json& value) {
  const json& obj = object(value, "the reply");
  return {text(obj, "id"), text(obj, "url"), boolean(obj, "revoked"), optional_integer(obj, "currentVersion")};
}
template <>
Committed decode<Committed>(const json& value) {
  const json& obj = object(value, "the reply");
  return {text(obj, "url"), integer(obj, "version"), integer(obj, "updatedAt")};
}
template <>
UploadPlan decode<UploadPlan>(const json& value) {
  const json& obj = object(value, "the reply");
  UploadPlan plan;
  for (const auto& item : array(obj, "have")) {
    const json& have = object(item, "a `have` entry");
    plan.have.push_back({text(have, "sha256"), text(have, "mediaUrl")});
  }
  for (const auto& item : array(obj, "upload")) {
    const json& target = object(item, "an `upload` entry");
    UploadTarget out{text(target, "sha256"), text(target, "method"), text(target, "url"), {}, {}};
    // Only presence is checked by member(), so the object test has to follow. An empty object is
    // fine and gives no headers; a null header value is refused like any other non-string.
    const json& headers = *member(target, "headers", true);
    if (!headers.is_object()) wrong("headers", headers, "an object");
    for (const auto& [name, header] : headers.items()) {
      if (!header.is_string()) wrong(name, header, "a string");
      out.headers.emplace_back(name, header.get<std::string>());
    }
    out.media_url = text(target, "mediaUrl");
    plan.upload.push_back(std::move(out));
  }
  return plan;
}
template <>
AnyValue decode<AnyValue>(const json&) {
  // Accepts whatever value it is given, but the body must have parsed as JSON to get this far.
  return {};
}

}  // namespace

template <class T>
std::expected<T, ShareError> read_reply(std::string_view body) {
  constexpr std::string_view PREFIX = "Tavrin's share service sent a reply Tavrin can't read: ";
  auto parsed = outside_json::parse(body);
  if (!parsed) return std::unexpected(ShareError::local(std::string(PREFIX) + parsed.error()));
  // The decoded record owns copies of its strings, so it stays valid after `parsed` is gone. A
  // misfit gets the same prefix as a parse error.
  try {
    return decode<T>(*parsed);
  } catch (const Unreadable& unreadable) {
    return std::unexpected(ShareError::local(std::string(PREFIX) + unreadable.message));
  }
}

// The template's body is visible only here, so other sources link against these instantiations. A
// new reply type needs a decode specialization above and a line here.
template std::expected<Issued, ShareError> read_reply<Issued>(std::string_view);
template std::expected<Listed, ShareError> read_reply<Listed>(std::string_view);
template std::expected<PairedPhone, ShareError> read_reply<PairedPhone>(std::string_view);
template std::expected<CreatedShare, ShareError> read_reply<CreatedShare>(std::string_view);
template std::expected<ShareInfo, ShareError> read_reply<ShareInfo>(std::string_view);
template std::expected<UploadPlan, ShareError> read_reply<UploadPlan>(std::string_view);
template std::expected<Committed, ShareError> read_reply<Committed>(std::string_view);
template std::expected<AnyValue, ShareError> read_reply<AnyValue>(std::string_view);

std::string phones_json(const std::vector<Phone>& phones) {
  // The ordered type keeps members in the order they are assigned. Absent labels and times are
  // written as null, not left out, and an empty list gives [].
  ordered_json out = ordered_json::array();
  for (const auto& phone : phones) {
    ordered_json item;
    item["id"] = phone.id;
    item["label"] = phone.label ? ordered_json(*phone.label) : ordered_json(nullptr);
    item["createdAt"] = phone.created_at;
    item["lastSeenAt"] = phone.last_seen_at ? ordered_json(*phone.last_seen_at) : ordered_json(nullptr);
    out.push_back(std::move(item));
  }
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace tavrin::share_client
