// The fixed vocabulary of telemetry event types: titles and descriptions for people, the
// priority that decides what survives a full capture queue, and which types are not creative.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavrin {

// Printed by name in the capture listener's drop report.
enum class EventPriority { Critical, Important, Coalescible };

std::string_view to_string(EventPriority priority);

}  // namespace tavrin

namespace tavrin::event_catalog {

struct CatalogEntry {
  std::string_view event_type;
  std::string_view title;
  std::string_view description;
  EventPriority priority;
};

extern const std::array<CatalogEntry, 111> EVENT_CATALOG;

// Link, snapshot, transport, focus and save events: they do not count as creative work.
extern const std::array<std::string_view, 23> NON_CREATIVE_EVENT_TYPES;

// Lookups compare byte for byte; unknown types get the fallback texts and `Coalescible`.
std::string title_for_event_type(std::string_view event_type);
std::string description_for_event_type(std::string_view event_type);
EventPriority priority_for_event_type(std::string_view event_type);
bool is_creative(std::string_view event_type);

// The non-creative types quoted and comma-joined, for an SQL `NOT IN (...)` built from constants only.
std::string non_creative_sql_list();

}  // namespace tavrin::event_catalog
