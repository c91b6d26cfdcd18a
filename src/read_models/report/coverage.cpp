/*
 * Folds the focus events of several takes into one Coverage. `coverage_of` passes events in turn
 * to a single `CoverageWalk`, which gathers lowered track names and one entry per device name, so
 * a device met in several takes is not added up twice. `done` then sorts those entries, sums their
 * shortfalls and words the sentence from the result. Payloads are read leniently: a field of the
 * wrong type counts as missing.
 */
#include "read_models/report/coverage.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "read_models/report/report_text.hpp"

namespace tavrin::report {

namespace {

using nlohmann::json;

// A whole number above zero, as the payload's counts must be.
std::optional<double> positive_int(const json* v) {
  // Judged by value, not by JSON type: 3 and 3.0 both pass, while 2.5, 0 and "3" give nothing.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double n = v->get<double>();
  if (!std::isfinite(n) || std::floor(n) != n || n <= 0) return std::nullopt;
  return n;
}

// The pointer reaches into `object`, so it must not outlive it. A key holding JSON null still
// gives a non-null pointer, hence the callers' own type checks.
const json* field(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Text named_field(const json& object, const char* key) {
  const json* v = field(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return named(v->get<std::string>());
}

std::string limit_sentence(double n, const std::vector<TruncatedDevice>& devices) {
  std::string shown;
  if (devices.size() <= 2) {
    for (std::size_t i = 0; i < devices.size(); ++i) shown += (i ? " and " : "") + devices[i].name;
  } else {
    // Four devices read as "A, B and 2 more".
    shown = devices[0].name + ", " + devices[1].name + " and " + number_text(double(devices.size() - 2)) + " more";
  }
  return plural(n, "control", "controls") + " on " + shown + " were outside capture range — moves there were not recorded.";
}

class CoverageWalk {
 public:
  void read(const StoredEvent& e) {
    if (e.type != "focus_changed") return;
    observed_ = true;
    // A payload that is not JSON (or not an object) names no track; the event still says focus was
    // watched. A leading byte order mark, which the parser here would skip, makes it no JSON.
    const EventContent& c = e.content();
    const bool marked = c.payload && c.payload->starts_with("\xEF\xBB\xBF");
    // With exceptions off, bad text gives a discarded value rather than a throw, and the next line
    // turns that into an empty object.
    json payload = marked ? json() : json::parse(c.payload.value_or("null"), nullptr, false);
    if (!payload.is_object()) payload = json::object();
    Text name = named_field(payload, "track_name");
    if (!name) name = named(c.track);
    if (name) watched_.insert(to_lower(*name));
    const json* list = field(payload, "truncated_devices");
    if (list == nullptr || !list->is_array()) return;
    for (const json& d : *list) {
      if (!d.is_object()) continue;
      const auto w = positive_int(field(d, "watched"));
      const auto a = positive_int(field(d, "available"));
      if (!w || !a || *a <= *w) continue;
      // Devices without a usable name share this one, so together they keep a single entry.
      TruncatedDevice entry{named_field(d, "device_name").value_or("Unnamed device"), *w, *a, *a - *w};
      // The index is taken before the push, so it is where a fresh entry lands. For one name,
      // shortfalls of 24, 10 and 30 leave 30, not 64; a tie keeps the earlier entry.
      const auto [at, fresh] = worst_at_.try_emplace(entry.name, worst_.size());
      if (fresh) worst_.push_back(std::move(entry));
      else if (entry.shortfall > worst_[at->second].shortfall) worst_[at->second] = std::move(entry);
    }
  }

  Coverage done() && {
    Coverage out;
    out.observed = observed_;
    out.watched_track_names = std::move(watched_);
    out.truncated_devices = std::move(worst_);
    // Must come before the sentence is worded, as that names only the leading devices when there
    // are more than two.
    std::stable_sort(out.truncated_devices.begin(), out.truncated_devices.end(),
                     [](const TruncatedDevice& x, const TruncatedDevice& y) {
                       if (y.shortfall != x.shortfall) return y.shortfall < x.shortfall;
                       return x.name < y.name;
                     });
    for (const auto& d : out.truncated_devices) out.unwatched_parameter_count += d.shortfall;
    out.partial = !out.truncated_devices.empty();
    if (out.partial) out.limit_sentence = limit_sentence(out.unwatched_parameter_count, out.truncated_devices);
    return out;
  }

 private:
  bool observed_ = false;
  std::set<std::string> watched_;
  // The worst shortfall seen per device name, in the order names were first seen.
  std::vector<TruncatedDevice> worst_;
  std::unordered_map<std::string, std::size_t> worst_at_;
};

}  // namespace

Coverage coverage_of(const std::vector<const std::vector<StoredEvent>*>& takes) {
  CoverageWalk walk;
  for (const auto* events : takes)
    for (const auto& e : *events) walk.read(e);
  return std::move(walk).done();
}

}  // namespace tavrin::report
