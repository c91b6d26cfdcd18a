// A library with the capture handles around it, a channel to catch what the lifecycle queues,
// an interface sink that records events, and helpers to feed control-surface messages.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture_listener.hpp"
#include "capture/event_normalizer.hpp"
#include "capture/take_fixture.hpp"
#include "capture/take_lifecycle.hpp"
#include "commands/dispatcher.hpp"
#include "shell/trace_writer.hpp"

namespace tavrin::test {

class RecordingSink : public commands::EventSink {
 public:
  void emit(std::string_view event, std::string json_payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), nlohmann::json::parse(json_payload));
  }
  // Events nobody listens to: `emit` must not be called for them.
  bool has_listener(std::string_view event) const override { return !unheard.contains(std::string(event)); }
  std::set<std::string> unheard;
  std::vector<nlohmann::json> payloads(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (auto& [event, payload] : events)
      if (event == name) out.push_back(payload);
    return out;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

class CaptureTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    app.storage->value = state;
    handles = capture_listener::handles_of(app);
  }

  // Runs the lifecycle for one message as the listener would after the owner gate.
  void feed(const nlohmann::json& message) {
    auto normalized = capture_listener::normalize_event_json(message);
    ASSERT_TRUE(normalized) << normalized.error();
    capture_listener::run_take_lifecycle(std::move(*normalized), handles, channel.sender);
  }

  // Same, returning what the lifecycle printed.
  std::string feed_and_print(const nlohmann::json& message) {
    shell::flush_trace_lines();
    ::testing::internal::CaptureStdout();
    feed(message);
    return (shell::flush_trace_lines(), ::testing::internal::GetCapturedStdout());
  }

  std::vector<TavrinEvent> drain() {
    std::vector<TavrinEvent> out;
    while (auto event = channel.receiver.try_recv()) out.push_back(std::move(*event));
    return out;
  }

  SessionState session() {
    std::lock_guard lock(app.session->mutex);
    return app.session->value;
  }
  capture_listener::ConnectionState link() {
    std::lock_guard lock(app.connection->mutex);
    return app.connection->value;
  }

  static nlohmann::json message(const std::string& type, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json m = {{"event_type", type}, {"source", "control_surface"}};
    m.update(extra);
    return m;
  }

  AppState app;
  capture_listener::CaptureHandles handles;
  capture_listener::EventChannel channel = capture_listener::make_event_channel();
};

}  // namespace tavrin::test
