/*
 * Reads a take's moments from JSON text into records that own their strings. parse_moments parses
 * the text, capture_list walks the array and capture_moment fills one record per object. The list
 * itself is strict: a wrong shape there fails the whole read with a message. Inside a moment,
 * targets of the wrong shape are passed over instead.
 */
#include "read_models/report/capture_records.hpp"

#include <memory>

#include <simdjson.h>

#include "read_models/report/record_values.hpp"
#include "read_models/report/report_text.hpp"

namespace tavrin::report {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

using namespace record_values;

void capture_moment(object o, Moment& m) {
  // Set before the keys are read, so a moment without this key keeps the marker and not the
  // struct's 0, which would pass for a time.
  m.created_at_ms = MISSING_NUMBER;
  for (auto [key, v] : o) {
    if (key == "id") m.id = capture_id(v);
    else if (key == "title") m.title = capture_string(v);
    else if (key == "type") m.type = capture_string(v);
    else if (key == "timeline_start_ms") m.timeline_start_ms = capture_number(v);
    else if (key == "note") m.note = capture_text(v);
    else if (key == "confidence") m.confidence = capture_string(v);
    else if (key == "created_at_ms") m.created_at_ms = capture_required_number(v);
    else if (key == "targets") {
      array targets;
      // Emptied before the type is checked: a repeated key replaces the earlier targets, even when
      // its value is not a list.
      m.targets.clear();
      if (v.get(targets) != simdjson::SUCCESS) continue;
      for (element t : targets) {
        object target;
        if (t.get(target) != simdjson::SUCCESS) continue;
        MomentTarget out;
        for (auto [tkey, tv] : target) {
          if (tkey == "target_type") out.target_type = capture_string(tv);
          else if (tkey == "target_id") out.target_id = capture_string(tv);
        }
        // An object with neither key still adds a target, with both texts empty.
        m.targets.push_back(std::move(out));
      }
    }
  }
}

// A list of records: missing or null reads as none (as the interface's `?? []`), anything else
// that is not a list of objects is not a reply.
template <class Record, class Read>
std::expected<void, std::string> capture_list(element v, std::string_view what, std::vector<Record>& out, Read read) {
  if (v.is_null()) return {};
  array items;
  if (v.get(items) != simdjson::SUCCESS) return std::unexpected(std::string(what) + " are not a list");
  out.reserve(items.size());
  for (element item : items) {
    object o;
    if (item.get(o) != simdjson::SUCCESS) return std::unexpected("one of the " + std::string(what) + " is not an object");
    // Appended first and filled in place, so a key the object lacks leaves the field's default.
    read(o, out.emplace_back());
  }
  return {};
}

}  // namespace

std::expected<std::vector<Moment>, std::string> parse_moments(std::string_view list) {
  const auto failed = [](std::string_view why) {
    return std::unexpected("The take's moments could not be read: " + std::string(why));
  };
  simdjson::dom::parser parser;
  element root;
  if (auto error = parser.parse(list.data(), list.size()).get(root)) return failed(simdjson::error_message(error));
  std::vector<Moment> moments;
  if (auto read = capture_list(root, "moments", moments, capture_moment); !read) return failed(read.error());
  return moments;
}

}  // namespace tavrin::report
