/*
 * Packs a stored take into text with a JSON header on the first line and one JSON object per event
 * after it, and reads such text back. On export the take is loaded, its events become wire lines,
 * the lines are trimmed to a byte budget, and only then is the header built, because it carries
 * the counts left after trimming. The finished text goes through the parser once more before it is
 * returned. Header helpers report problems by throwing, and parse_bundle turns those exceptions
 * into error text.
 */
#include "capture/capture_bundle.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "capture/take_store.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "core/outside_json.hpp"
#include "core/unicode_text.hpp"

namespace tavrin::capture_bundle {
namespace {

using json = nlohmann::json;

// The JSON reader's message without its "[json.exception...]" tag.
std::string reader_message(std::string_view text) {
  // "[json.exception.parse_error.101] parse error" becomes "parse error". Text without the tag,
  // such as a HeaderError's, passes through unchanged.
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::string: return fmt::format("string {}", value.dump());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Carries the header helpers' own complaints; parse_bundle catches it as std::exception together
// with the JSON library's exceptions.
struct HeaderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a JSON object and refuses a key given twice at any depth.
json parse_strict(std::string_view text) {
  // One key set per object still open, innermost last. A key may therefore recur in a nested or
  // sibling object: {"a":{"a":1}} passes, while {"a":1,"a":2} throws.
  std::vector<std::set<std::string>> open_objects;
  json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      // Without this check the JSON library would silently keep one of the two values.
      if (!open_objects.back().insert(key).second) throw HeaderError(fmt::format("duplicate field `{}`", key));
    }
    // Returning false would make the parser discard the value, so everything is kept and refusal
    // happens only by throwing.
    return true;
  };
  // Nesting is checked on the raw text, before the parser starts on it.
  if (outside_json::nested_too_deep(text)) throw HeaderError(std::string(outside_json::TOO_DEEP));
  return json::parse(text, check);
}

// Never returns nullptr for a required key, which is why read_header dereferences those results
// directly. An optional key set to null counts as absent, whereas a required null is returned and
// then fails its type check. The pointer refers into the object and is valid only while that
// lives.
const json* field(const json& object, const char* key, bool required) {
  auto found = object.find(key);
  if (found == object.end()) {
    if (required) throw HeaderError(fmt::format("missing field `{}`", key));
    return nullptr;
  }
  if (!required && found->is_null()) return nullptr;
  return &*found;
}

std::string text_field(const json& value, const char* key) {
  if (!value.is_string()) throw HeaderError(fmt::format("invalid type for `{}`: {}, expected a string", key, describe(value)));
  return value.get<std::string>();
}

uint64_t unsigned_field(const json& value, const char* key, uint64_t max, const char* expected) {
  bool fits = value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
  // The order matters: get<uint64_t> is reached only for a non-negative integer, since it would
  // wrap -1 to a huge number and throw on a string. For a u32 field 4294967295 passes and
  // 4294967296 is refused.
  if (!fits || value.get<uint64_t>() > max)
    throw HeaderError(fmt::format("invalid value for `{}`: {}, expected {}", key, describe(value), expected));
  return value.get<uint64_t>();
}

// Fields are checked in the order written, so the first bad one names the error. Keys not listed
// here are ignored, and absent optional ones leave the header's defaults in place.
BundleHeader read_header(std::string_view line) {
  json object = parse_strict(line);
  if (!object.is_object()) throw HeaderError(fmt::format("invalid type: {}, expected a header object", describe(object)));
  constexpr uint64_t U64 = UINT64_MAX;
  BundleHeader header;
  header.kind = text_field(*field(object, "kind", true), "kind");
  // The limit of UINT32_MAX passed here is what keeps the narrowing cast from losing bits.
  header.version = static_cast<uint32_t>(unsigned_field(*field(object, "version", true), "version", UINT32_MAX, "u32"));
  header.origin = text_field(*field(object, "origin", true), "origin");
  if (auto v = field(object, "app_version", false)) header.app_version = text_field(*v, "app_version");
  if (auto v = field(object, "exported_at_ms", false)) header.exported_at_ms = unsigned_field(*v, "exported_at_ms", U64, "u64");
  header.session_id = text_field(*field(object, "session_id", true), "session_id");
  if (auto v = field(object, "capture_name", false)) header.capture_name = text_field(*v, "capture_name");
  header.started_at_ms = unsigned_field(*field(object, "started_at_ms", true), "started_at_ms", U64, "u64");
  if (auto v = field(object, "ended_at_ms", false)) header.ended_at_ms = unsigned_field(*v, "ended_at_ms", U64, "u64");
  header.event_count = unsigned_field(*field(object, "event_count", true), "event_count", U64, "u64");
  if (auto v = field(object, "snapshots_dropped", false))
    header.snapshots_dropped = unsigned_field(*v, "snapshots_dropped", U64, "u64");
  if (auto v = field(object, "events_dropped", false))
    header.events_dropped = unsigned_field(*v, "events_dropped", U64, "u64");
  return header;
}

template <class T>
nlohmann::ordered_json nullable(const std::optional<T>& value) {
  // An empty optional is written as null instead of leaving the key out; the reader's field()
  // treats that null as absent.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const BundleHeader& header) {
  // The ordered type keeps the keys in the order they are added, so this sequence is the one seen
  // in the file. Reading goes by name and does not depend on it.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = header.kind;
  out["version"] = header.version;
  out["origin"] = header.origin;
  out["app_version"] = nullable(header.app_version);
  out["exported_at_ms"] = nullable(header.exported_at_ms);
  out["session_id"] = header.session_id;
  out["capture_name"] = nullable(header.capture_name);
  out["started_at_ms"] = header.started_at_ms;
  out["ended_at_ms"] = nullable(header.ended_at_ms);
  out["event_count"] = header.event_count;
  out["snapshots_dropped"] = header.snapshots_dropped;
  out["events_dropped"] = header.events_dropped;
  return out;
}

json wire_line(const SavedSessionEvent& event) {
  json payload = json::object();
  if (event.payload) {
    // A payload that does not read as JSON is sent as an empty object; the line still counts.
    json parsed = outside_json::parse_or_discarded(*event.payload);
    // Any payload that parses is kept as it is, including arrays and plain values; a missing one
    // becomes an empty object.
    if (!parsed.is_discarded()) payload = std::move(parsed);
  }
  json line = json::object();
  line["description"] = event.description;
  line["event_type"] = event.type;
  line["payload"] = std::move(payload);
  line["protocol"] = WIRE_PROTOCOL;
  line["source"] = event.source;
  line["timestamp_ms"] = event.timestamp_ms;
  line["title"] = event.title;
  return line;
}

// Drops lines in two passes until the rest fits: first the middle snapshots, then the oldest
// lines. The lines that stay keep their order, and the budget covers only the lines passed in, not
// the header.
TrimResult trim_to_budget(std::vector<BundleLine>& lines, uint64_t budget) {
  TrimResult result;
  uint64_t size = 0;
  // The extra byte is the newline that follows each line in the file; drop() has to subtract the
  // same amount.
  for (const auto& line : lines) size += line.text.size() + 1;
  if (size <= budget) return result;

  std::vector<bool> dropped(lines.size(), false);
  auto drop = [&](size_t index) {
    dropped[index] = true;
    size -= lines[index].text.size() + 1;
  };

  std::vector<size_t> snapshots;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].snapshot) snapshots.push_back(i);
  if (snapshots.size() >= 3) {
    // Keep the first and the last snapshot; the middle ones go newest first.
    for (size_t k = snapshots.size() - 2; k >= 1 && size > budget; --k) {
      drop(snapshots[k]);
      ++result.snapshots_dropped;
    }
  }

  std::deque<size_t> remaining;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!dropped[i]) remaining.push_back(i);
  // Given a snapshot S0, events E1 and E2 and a snapshot S9, the lines go in the order E1, E2, S9
  // and at last S0. A single line larger than the budget is dropped too, so the result can be
  // empty.
  while (size > budget && !remaining.empty()) {
    // A leading snapshot stays while any other line remains: it tells what the set looked like.
    if (lines[remaining.front()].snapshot && remaining.size() > 1) {
      drop(remaining[1]);
      // Erasing the second element of a deque moves at most the one element in front of it, so
      // this stays cheap on long takes.
      remaining.erase(remaining.begin() + 1);
    } else {
      drop(remaining.front());
      remaining.pop_front();
    }
    // Counts whatever this pass removes, snapshots included; snapshots_dropped covers only the
    // middle ones from the first pass.
    ++result.events_dropped;
  }

  std::vector<BundleLine> kept;
  kept.reserve(remaining.size());
  for (size_t index : remaining) kept.push_back(std::move(lines[index]));
  lines = std::move(kept);
  return result;
}

std::string bundle_from_session(const SavedSession& take, const std::optional<std::string>& app_version,
                                uint64_t exported_at_ms, uint64_t budget) {
  std::vector<BundleLine> lines;
  lines.reserve(take.events.size());
  uint64_t too_deep = 0;
  for (const auto& event : take.events) {
    // Heartbeats are left out without being counted as dropped.
    if (event.type == "heartbeat") continue;
    // Stored before capture refused such payloads: left out and counted as dropped.
    if (event.payload && outside_json::nested_too_deep(*event.payload)) {
      ++too_deep;
      continue;
    }
    // The snapshot flag is kept beside the text so that trimming need not parse the line again.
    lines.push_back({wire_line(event).dump(), event.type == "live_set_snapshot"});
  }
  TrimResult dropped = trim_to_budget(lines, budget);
  // Added after trimming, because trim_to_budget never saw these events and starts its own counts
  // at zero.
  dropped.events_dropped += too_deep;

  BundleHeader header;
  header.kind = BUNDLE_KIND;
  header.version = BUNDLE_VERSION;
  header.origin = BUNDLE_ORIGIN;
  header.app_version = app_version;
  header.exported_at_ms = exported_at_ms;
  header.session_id = take.meta.id;
  // A take without a capture name goes by its own name, so the header's field is filled either
  // way.
  header.capture_name = take.meta.capture_name ? take.meta.capture_name : std::optional(take.meta.name);
  header.started_at_ms = take.meta.started_at_ms;
  header.ended_at_ms = take.meta.ended_at_ms;
  // Has to be read after trimming, so that it matches the number of event lines that follow.
  header.event_count = lines.size();
  header.snapshots_dropped = dropped.snapshots_dropped;
  header.events_dropped = dropped.events_dropped;

  std::string text = to_json(header).dump();
  // Adds one newline per line, header included, which is the exact final length, so the text is
  // allocated once.
  size_t total = text.size() + 1;
  for (const auto& line : lines) total += line.text.size() + 1;
  text.reserve(total);
  for (const auto& line : lines) {
    text += '\n';
    text += line.text;
  }
  text += '\n';
  return text;
}

// Accepts LF and CRLF endings and a last line without a newline. The first line that is not blank
// must be the header; each later one becomes an event.
std::expected<ParsedBundle, std::string> parse_bundle(std::string_view text) {
  ParsedBundle bundle;
  bool have_header = false;
  size_t line_number = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (unicode_text::trim(line).empty()) {
      if (end == text.size()) break;
      continue;
    }
    ++line_number;
    if (!have_header) {
      try {
        bundle.header = read_header(line);
      } catch (const std::exception& error) {
        return std::unexpected(fmt::format("Not a Tavrin capture file (bad header: {}).", reader_message(error.what())));
      }
      // The kind is judged before the version, so a file of another kind is not reported as merely
      // too new. Both come after read_header, so a missing field is reported first.
      if (bundle.header.kind != BUNDLE_KIND)
        return std::unexpected(fmt::format("Not a Tavrin capture file (kind {}).", bundle.header.kind));
      // Only newer versions are refused; lower numbers are read the same way as the current one.
      if (bundle.header.version > BUNDLE_VERSION)
        return std::unexpected(fmt::format("This capture file is version {}; this Tavrin reads up to {}.",
                                           bundle.header.version, BUNDLE_VERSION));
      have_header = true;
    } else {
      // An event line only has to parse; its fields are not examined here, nor are repeated keys
      // refused as they are in the header.
      auto value = outside_json::parse(line);
      if (!value) {
        return std::unexpected(
            fmt::format("Line {} of the capture file is not JSON: {}", line_number, reader_message(value.error())));
      }
      bundle.events.push_back(std::move(*value));
    }
    if (end == text.size()) break;
  }
  if (!have_header) return std::unexpected(std::string("The capture file is empty."));
  return bundle;
}

std::string bundle_file_name(const std::optional<std::string>& capture_name) {
  // The conditional yields a temporary string in both cases, and binding it to a const reference
  // keeps it alive to the end of the function.
  const std::string& name = capture_name ? *capture_name : std::string("capture");
  std::string slug;
  for (unsigned char c : name) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte belongs to the character already replaced
    // The bound of 0x80 holds whatever the locale's isalnum says of higher bytes. "Bass é 1!"
    // becomes "Bass---1-" and, once trimmed, "Bass---1".
    slug += std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '-';
  }
  size_t first = slug.find_first_not_of('-');
  // A name without a single ASCII letter or digit has no first position, and substr would throw on
  // npos; it gives an empty slug and the file name "tavrin-capture-.jsonl".
  slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('-') - first + 1);
  return fmt::format("tavrin-capture-{}.jsonl", slug);
}

nlohmann::ordered_json to_json(const CaptureBundleFile& file) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["file_name"] = file.file_name;
  out["text"] = file.text;
  out["event_count"] = file.event_count;
  // Middle snapshots removed by trimming are not part of this number; their count stands only in
  // the header inside the text.
  out["events_dropped"] = file.events_dropped;
  return out;
}

namespace {

commands::CommandResult export_capture_bundle(const commands::json& args, commands::CommandEnv& env) {
  auto requested = commands::optional_arg<std::string>(args, "export_capture_bundle", "sessionId");
  if (!requested) return std::unexpected(requested.error());
  std::optional<std::string> current;
  {
    // The session lock is held just long enough to copy the id and is released before the library
    // is opened for reading.
    std::lock_guard lock(env.app.session->mutex);
    current = env.app.session->value.session_id;
  }
  std::expected<SavedSession, std::string> take;
  {
    ReadLibrary reading(*env.app.storage);
    // An id given by the caller wins, then the current session's, and only without either is the
    // latest stored take looked up.
    std::optional<std::string> id = *requested ? *requested : current;
    if (!id) {
      auto latest = storage::latest_session_id(reading.state);
      if (!latest) return commands::fail(latest.error());
      if (!*latest) return commands::fail(NOTHING_CAPTURED_YET);
      id = *latest;
    }
    // Loading is the last step inside this block, so packing and trimming run after the
    // ReadLibrary object is gone.
    take = storage::load_session(reading.state, *id);
  }
  if (!take) return commands::fail(take.error());

  auto now = session::system_time_ms();
  // If the clock cannot be read, the export still goes ahead with an exported_at_ms of 0.
  std::string text = bundle_from_session(*take, std::string(TAVRIN_VERSION), now.value_or(0), BUNDLE_BUDGET_BYTES);
  // The export checks its own output the way a reader of the file will.
  auto read_back = ctx(parse_bundle(text), "CAPTURE_EXPORT", "Packing the capture");
  if (!read_back) return commands::fail(read_back.error());
  // The name and both counts come from the header as read back, so the reply agrees with what the
  // text itself states.
  CaptureBundleFile file{bundle_file_name(read_back->header.capture_name), std::move(text),
                         read_back->header.event_count, read_back->header.events_dropped};
  return commands::CommandReply{to_json(file).dump()};
}

}  // namespace

void register_capture_bundle_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("export_capture_bundle", export_capture_bundle);
}

}  // namespace tavrin::capture_bundle
