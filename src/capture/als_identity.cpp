/*
 * Links the pointers of tracks and devices in a Live snapshot to the ids saved in the set's file.
 * link_session takes a snapshot, walks the file's XML with Expat callbacks that share one Walk,
 * and compares both track lists by position; no link is stored unless all the tracks agree.
 * start_als_link runs this on a detached thread, at most one per take, and parks one later job per
 * take in LinkLanes. The mutex there guards the map and is not held while a job runs.
 */
#include "capture/als_identity.hpp"

#include <expat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "capture/capture_log.hpp"

#include "sets/als_presets.hpp"
#include "sets/xml_nesting.hpp"
#include "sets/xml_slices.hpp"

namespace tavrin::als_identity {
namespace {

std::shared_ptr<spdlog::logger> logger() { return capture_listener::target_logger(LOG_TARGET); }

// A pointer is a non-empty string or a number in its JSON text form.
std::optional<std::string> pointer_of(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto found = entry.find("id");
  if (found == entry.end()) return std::nullopt;
  if (found->is_string()) {
    auto text = found->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  if (found->is_number()) return found->dump();
  return std::nullopt;
}

void add_tracks(const nlohmann::json& payload, const char* key, bool returns, std::vector<LiveTrack>& out) {
  auto list = payload.find(key);
  if (list == payload.end() || !list->is_array()) return;
  // Order is kept, since link_session matches tracks by position. An entry without a pointer is
  // left out and shortens the list, which then fails the count check against a file that holds
  // that track.
  for (const auto& entry : *list) {
    auto ptr = pointer_of(entry);
    if (!ptr) continue;
    LiveTrack track;
    track.live_ptr = std::move(*ptr);
    if (returns) {
      track.kind = "return";
    } else {
      // is_foldable is asked first, so a group stays a group whatever has_midi_input says. With
      // neither usable the kind stays unset and agrees skips the kind test.
      auto foldable = entry.find("is_foldable");
      auto midi = entry.find("has_midi_input");
      if (foldable != entry.end() && foldable->is_boolean() && foldable->get<bool>())
        track.kind = "group";
      else if (midi != entry.end() && midi->is_boolean())
        track.kind = midi->get<bool>() ? "midi" : "audio";
    }
    if (auto devices = entry.find("devices"); devices != entry.end() && devices->is_array()) {
      for (const auto& device : *devices) {
        auto device_ptr = pointer_of(device);
        if (!device_ptr) continue;
        // A device without a class name is still kept to hold its position; devices_agree then
        // refuses the track's whole device list.
        LiveDevice live_device{std::move(*device_ptr), std::nullopt};
        if (auto cls = device.find("class_name"); cls != device.end() && cls->is_string() && !cls->get<std::string>().empty())
          live_device.class_name = cls->get<std::string>();
        track.devices.push_back(std::move(live_device));
      }
    }
    if (auto name = entry.find("name"); name != entry.end() && name->is_string()) track.name = name->get<std::string>();
    out.push_back(std::move(track));
  }
}

// --- The streaming walk of the set's XML.

struct Walk {
  XML_Parser parser = nullptr;
  // Must be the very bytes given to the parser, because start_tag_is_empty looks up tags in it by
  // Expat's byte offsets.
  std::string_view xml;
  std::vector<std::string> stack;
  bool in_track = false;
  // Stack size just before the track was pushed, so stack[track_depth] is the track element
  // itself.
  size_t track_depth = 0;
  bool pending_empty_end = false;  // the next end event closes an empty element we never pushed
  std::vector<AlsTrack> tracks;
  std::optional<std::string> refusal;
};

const char* attribute(const XML_Char** attributes, std::string_view name) {
  for (size_t i = 0; attributes[i]; i += 2)
    if (name == attributes[i]) return attributes[i + 1];
  return nullptr;
}

// Called before the element itself is pushed. With track_depth 3, the track is at 3, the two
// DeviceChain elements at 4 and 5 and Devices at 6, so the size must be 7. Devices nested deeper
// have a larger stack and are not counted.
bool is_top_device(const std::vector<std::string>& stack, size_t track_depth) {
  return stack.size() == track_depth + 4 && stack[track_depth + 1] == "DeviceChain" &&
         stack[track_depth + 2] == "DeviceChain" && stack[track_depth + 3] == "Devices";
}

std::optional<std::string> track_kind(std::string_view element) {
  if (element == "MidiTrack") return "midi";
  if (element == "AudioTrack") return "audio";
  if (element == "GroupTrack") return "group";
  if (element == "ReturnTrack") return "return";
  return std::nullopt;
}

// Expat reports `<X/>` as a start and an end; the walk treats it as one empty element, which
// it tells apart by the tag's own bytes.
bool start_tag_is_empty(const Walk& walk) {
  auto index = XML_GetCurrentByteIndex(walk.parser);
  auto count = XML_GetCurrentByteCount(walk.parser);
  if (index < 0 || count < 2) return false;
  // A four-byte empty tag at offset 10 ends at 14, so bytes 12 and 13 are the ones compared.
  auto end = static_cast<size_t>(index) + static_cast<size_t>(count);
  if (end > walk.xml.size()) return false;
  return walk.xml.substr(end - 2, 2) == "/>";
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& walk = *static_cast<Walk*>(data);
  // Checked before anything is pushed, so the stack never grows beyond the limit.
  if (walk.stack.size() >= als::MAX_SET_NESTING) {
    walk.refusal = als::TOO_DEEP_TEXT;
    XML_StopParser(walk.parser, XML_FALSE);
    return;
  }
  std::string element = name;
  bool empty = start_tag_is_empty(walk);
  if (empty) {
    // Set before the early returns, since the end event follows in any case and would otherwise
    // pop the parent from the stack.
    walk.pending_empty_end = true;
    if (!walk.in_track) return;
    // Takes the name only from a Name element directly under the track, so names deeper down are
    // ignored; the first non-empty value stays.
    if (element == "EffectiveName" && walk.stack.size() == walk.track_depth + 2 && walk.stack.back() == "Name") {
      const char* value = attribute(attributes, "Value");
      if (value && walk.tracks.back().name.empty()) walk.tracks.back().name = value;
    }
    if (is_top_device(walk.stack, walk.track_depth)) {
      const char* id = attribute(attributes, "Id");
      walk.tracks.back().devices.push_back({id ? id : "", element});
    }
    return;
  }
  if (!walk.in_track) {
    if (!walk.stack.empty() && walk.stack.back() == "Tracks") {
      if (auto kind = track_kind(element)) {
        const char* id = attribute(attributes, "Id");
        walk.tracks.push_back({id ? id : "", "", *kind, {}});
        walk.track_depth = walk.stack.size();
        walk.in_track = true;
      }
    }
  } else if (is_top_device(walk.stack, walk.track_depth)) {
    const char* id = attribute(attributes, "Id");
    walk.tracks.back().devices.push_back({id ? id : "", element});
  }
  // Pushed last, because the tests above read the stack as the element's ancestors only.
  walk.stack.push_back(std::move(element));
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& walk = *static_cast<Walk*>(data);
  if (walk.pending_empty_end) {
    walk.pending_empty_end = false;
    return;
  }
  if (!walk.stack.empty()) walk.stack.pop_back();
  // Inside a track, the size falls back to track_depth only when the track's own end tag has been
  // popped.
  if (walk.in_track && walk.stack.size() == walk.track_depth) walk.in_track = false;
}

// A set never declares entities; a document that does is refused rather than expanded.
void XMLCALL on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
  auto& walk = *static_cast<Walk*>(data);
  walk.refusal = "entity declarations are not allowed in a Live Set";
  XML_StopParser(walk.parser, XML_FALSE);
}

bool agrees(const LiveTrack& live, const AlsTrack& saved) {
  if (saved.id.empty()) return false;
  if (normalize_track_name(live.name) != normalize_track_name(saved.name)) return false;
  return !live.kind || *live.kind == saved.kind;
}

// All or nothing per track, since device links go by position: one missing id, unknown class or
// different count rejects the list. An empty live list also returns false, as there is nothing to
// link.
bool devices_agree(const LiveTrack& live, const AlsTrack& saved) {
  if (live.devices.empty() || live.devices.size() != saved.devices.size()) return false;
  for (size_t j = 0; j < live.devices.size(); ++j) {
    const auto& saved_device = saved.devices[j];
    const auto& live_device = live.devices[j];
    if (saved_device.id.empty() || !live_device.class_name || *live_device.class_name != saved_device.element)
      return false;
  }
  return true;
}

void log_outcome(const LinkJob& job, const std::expected<uint64_t, std::string>& outcome) {
  if (outcome) {
    if (*outcome > 0) logger()->info("ALS-LINK: {} pointers linked for {}", *outcome, job.session_id);
  } else {
    logger()->warn("ALS-LINK: {} not linked ({}): {}", job.als_path, to_string(job.trigger), outcome.error());
  }
}

}  // namespace

std::string_view to_string(LinkTrigger trigger) { return trigger == LinkTrigger::Saved ? "Saved" : "Snapshot"; }

std::vector<LiveTrack> live_tracks_from_snapshot(const nlohmann::json& payload) {
  std::vector<LiveTrack> tracks;
  if (!payload.is_object()) return tracks;
  add_tracks(payload, "tracks", false, tracks);
  add_tracks(payload, "return_tracks", true, tracks);
  return tracks;
}

std::string normalize_track_name(std::string_view name) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  // "3-Bass" becomes "Bass", while "808" and "-Bass" stay whole. One prefix is removed, so
  // "1-2-Bass" becomes "2-Bass".
  if (digits > 0 && digits < name.size() && name[digits] == '-') name.remove_prefix(digits + 1);
  return std::string(name);
}

std::expected<std::vector<AlsTrack>, std::string> walk_set_tracks(std::string_view xml) {
  Walk walk;
  walk.xml = xml;
  walk.parser = XML_ParserCreate("UTF-8");
  if (!walk.parser) return std::unexpected(std::string("at byte 0: out of memory"));
  XML_SetUserData(walk.parser, &walk);
  XML_SetElementHandler(walk.parser, on_start, on_end);
  XML_SetEntityDeclHandler(walk.parser, on_entity_decl);
  XML_SetParamEntityParsing(walk.parser, XML_PARAM_ENTITY_PARSING_NEVER);

  std::optional<std::string> failure;
  if (const auto parsed = als::parse_in_slices(walk.parser, xml); parsed.status != XML_STATUS_OK) {
    // The walk's own refusal comes first, because after XML_StopParser the parser's error code
    // says no more than that parsing was aborted. The message and byte position must be read
    // before XML_ParserFree.
    auto message = walk.refusal        ? *walk.refusal
                   : parsed.bound_passed ? std::string(parsed.bound_passed)
                                         : std::string(XML_ErrorString(XML_GetErrorCode(walk.parser)));
    failure = fmt::format("at byte {}: {}", XML_GetCurrentByteIndex(walk.parser), message);
  }
  XML_ParserFree(walk.parser);
  if (failure) return std::unexpected(*failure);
  return std::move(walk.tracks);
}

// Zero can mean that there was nothing to link or that the lists did not line up; an error means
// that a read, parse or write failed. run_link_job retries only after an error.
std::expected<uint64_t, std::string> link_session(const StorageState& storage, std::string_view session_id,
                                                  std::string_view als_path, LinkTrigger trigger, uint64_t now_ms) {
  auto payload = storage::latest_snapshot_payload(storage, session_id);
  if (!payload) return std::unexpected(payload.error());
  if (!*payload) {
    payload = storage::latest_snapshot_payload_any(storage);
    if (!payload) return std::unexpected(payload.error());
  }
  if (!*payload) {
    logger()->info("ALS-LINK: no snapshot of the open set yet; {} not linked", als_path);
    return 0;
  }
  auto live = live_tracks_from_snapshot(**payload);
  if (live.empty()) return 0;

  // A snapshot job stops here when its tracks are linked already, which spares reading and parsing
  // the file. A save goes on regardless.
  if (trigger == LinkTrigger::Snapshot) {
    auto linked = storage::als_linked_track_ptrs(storage, session_id);
    if (!linked) return std::unexpected(linked.error());
    bool all_linked = std::all_of(live.begin(), live.end(), [&](const LiveTrack& t) { return linked->contains(t.live_ptr); });
    if (all_linked) return 0;
  }

  auto xml = als_presets::read_set_xml(als_path);
  if (!xml) return std::unexpected(xml.error());
  auto saved = walk_set_tracks(*xml);
  if (!saved) return std::unexpected(saved.error());

  bool agree = saved->size() == live.size() && !live.empty();
  for (size_t i = 0; agree && i < live.size(); ++i) agree = agrees(live[i], (*saved)[i]);
  if (!agree) {
    if (trigger == LinkTrigger::Saved)
      logger()->warn(
          "ALS-LINK: {} doesn't line up with the open set right after a save ({} tracks saved, {} open); nothing linked",
          als_path, saved->size(), live.size());
    else
      logger()->info("ALS-LINK: {} has changed since the last save ({} tracks saved, {} open); linking at the next save",
                     als_path, saved->size(), live.size());
    return 0;
  }

  std::vector<Link> links;
  for (size_t i = 0; i < live.size(); ++i) {
    const auto& saved_track = (*saved)[i];
    // Track id 12 with device id 3 gives als:12 and als:12/3. The track link stands even when its
    // devices do not agree.
    links.push_back({LinkKind::Track, live[i].live_ptr, "als:" + saved_track.id});
    if (!devices_agree(live[i], saved_track)) continue;
    for (size_t j = 0; j < live[i].devices.size(); ++j)
      links.push_back({LinkKind::Device, live[i].devices[j].live_ptr,
                       "als:" + saved_track.id + "/" + saved_track.devices[j].id});
  }
  return storage::save_als_identity_links(storage, session_id, links, now_ms);
}

// Tries at most twice: only a failed save job is run again, after sleeping on the calling thread.
// A mismatch returns zero and is not an error, so it is not retried.
std::expected<uint64_t, std::string> run_link_job(const LinkJob& job, std::chrono::milliseconds retry_delay) {
  auto outcome = link_session(job.storage, job.session_id, job.als_path, job.trigger, storage::now_ms());
  log_outcome(job, outcome);
  if (outcome || job.trigger != LinkTrigger::Saved) return outcome;
  std::this_thread::sleep_for(retry_delay);
  outcome = link_session(job.storage, job.session_id, job.als_path, job.trigger, storage::now_ms());
  log_outcome(job, outcome);
  return outcome;
}

namespace {

// Takes with a linking thread, each with the job that waits for it (the newest save wins).
struct LinkLanes {
  std::mutex mutex;
  // A key means the take has a linking thread; an empty value means no job waits behind it.
  std::map<std::string, std::optional<LinkJob>> by_take;
};

LinkLanes& link_lanes() {
  static LinkLanes lanes;
  return lanes;
}

}  // namespace

// Returns true when a thread was started, false when the job was left for the take's running
// thread or dropped in favour of a waiting save.
bool start_als_link(LinkJob job) {
  auto& lanes = link_lanes();
  // Copied now, because job is moved into the thread's lambda before the catch block needs the
  // key.
  std::string take = job.session_id;
  {
    std::lock_guard lock(lanes.mutex);
    auto [lane, fresh] = lanes.by_take.try_emplace(take);
    if (!fresh) {
      auto& waiting = lane->second;
      // As within one batch: a snapshot does not displace a save that waits.
      if (!waiting || waiting->trigger != LinkTrigger::Saved || job.trigger == LinkTrigger::Saved)
        waiting = std::move(job);
      return false;
    }
  }
  try {
    std::thread([job = std::move(job), &lanes]() mutable {
      while (true) {
        (void)run_link_job(job);
        std::lock_guard lock(lanes.mutex);
        auto lane = lanes.by_take.find(job.session_id);
        // Looking for a waiting job and giving up the lane happen under one lock, so a job
        // arriving now is either seen here or finds no lane and starts its own thread.
        if (!lane->second) {
          lanes.by_take.erase(lane);
          return;
        }
        job = std::move(*lane->second);
        // Moving out of an optional leaves it engaged, so without this reset the loop would go on
        // to run the emptied job.
        lane->second.reset();
      }
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(lanes.mutex);
    // No thread will serve this lane, and leaving it would make later jobs for the take wait for
    // ever.
    lanes.by_take.erase(take);
    throw;
  }
  return true;
}

}  // namespace tavrin::als_identity
