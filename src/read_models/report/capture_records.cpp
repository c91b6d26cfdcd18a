#include "read_models/report/capture_records.hpp"

#include <limits>
#include <memory>

#include <simdjson.h>

#include "read_models/report/report_text.hpp"

namespace tavrin::report {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

constexpr double MISSING_NUMBER = std::numeric_limits<double>::quiet_NaN();

// The interface reads a value of the wrong type as it would a missing one: its checks ask for a
// string or a finite number and pass over anything else.
Text capture_text(element v) {
  std::string_view s;
  if (v.get(s) != simdjson::SUCCESS) return std::nullopt;
  return std::string(s);
}

std::string capture_string(element v) { return capture_text(v).value_or(std::string()); }

Number capture_number(element v) {
  double n;
  if (v.get_double().get(n) != simdjson::SUCCESS) return std::nullopt;
  return n;
}

// A number every record has: where it is missing the script computes with undefined, which
// behaves as NaN in its arithmetic and comparisons.
double capture_required_number(element v) { return capture_number(v).value_or(MISSING_NUMBER); }

// An id the script turns into text: a number reads as the script prints it.
std::string capture_id(element v) {
  if (auto s = capture_text(v)) return *s;
  if (auto n = capture_number(v)) return number_text(*n);
  return {};
}

void capture_moment(object o, Moment& m) {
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
