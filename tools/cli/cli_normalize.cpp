// `tavrin-cli normalize 'JSON'`: shows what the core makes of one control-surface message, as the
// stored record (34 keys in order), or the text of the refusal with exit status 1.
#include <iostream>

#include <nlohmann/json.hpp>

#include "capture/event_normalizer.hpp"
#include "capture/telemetry_event.hpp"
#include "cli_subcommands.hpp"
#include "core/outside_json.hpp"

namespace tavrin::cli {

int normalize(const std::string& message_json) {
  auto message = outside_json::parse(message_json);
  if (!message) {
    std::cout << "json parse: " << message.error() << '\n';
    return 1;
  }
  auto normalized = capture_listener::normalize_event_json(std::move(*message));
  if (!normalized) {
    std::cout << normalized.error() << '\n';
    return 1;
  }
  auto event = TavrinEvent::deserialize(*normalized);
  if (!event) {
    std::cout << "The control surface's message was accepted but cannot become an event: " << event.error() << '\n';
    return 1;
  }
  std::cout << event->serialize_text() << '\n';
  return 0;
}

}  // namespace tavrin::cli
