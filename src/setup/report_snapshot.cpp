/*
 * Runs one screenshot capture at a time through a channel shared by a waiting worker and whichever
 * thread answers. The worker empties the slot, starts the capture, sleeps until a result, the loss
 * of the last sender or the time limit, then checks the bytes and stores them. A failed capture
 * therefore leaves the slot empty, not holding an older picture.
 */
#include "setup/report_snapshot.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "shell/logging.hpp"

namespace tavrin::report_snapshot {
namespace {

constexpr const char* LOG_TARGET = "tavrin_studio_lib::report_snapshot";

std::mutex slot_mutex;
std::optional<std::string> slot;

// The one-time channel between the capture (main thread) and the waiting worker.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<CaptureResult> result;
  bool sender_gone = false;
  bool closed = false;
};

// Lives as long as any copy of the Deliver function; its end tells the waiter nobody will answer.
struct Sender {
  explicit Sender(std::shared_ptr<Channel> channel) : channel(std::move(channel)) {}
  ~Sender() {
    std::lock_guard lock(channel->mutex);
    channel->sender_gone = true;
    channel->changed.notify_all();
  }
  void send(CaptureResult result) {
    std::lock_guard lock(channel->mutex);
    // The first result wins. Once the waiter has closed the channel, a late picture is dropped
    // here.
    if (channel->closed || channel->result) return;
    channel->result = std::move(result);
    channel->changed.notify_all();
  }
  std::shared_ptr<Channel> channel;
};

}  // namespace

std::expected<std::string, std::string> accept(std::string bytes) {
  // A JPEG starts with the bytes FF D8. The casts matter where char is signed, since 0xFF would
  // then compare as -1.
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return std::unexpected(std::string("The screenshot came back empty."));
  // Exactly 8,000,000 bytes still pass. The division rounds down, so 8,900,000 bytes are reported
  // as 8 MB.
  if (bytes.size() > MAX_BYTES)
    return std::unexpected(fmt::format("The screenshot is too large to send ({} MB).", bytes.size() / 1'000'000));
  return bytes;
}

void set_shown(std::optional<std::string> bytes) {
  std::lock_guard lock(slot_mutex);
  slot = std::move(bytes);
}

std::optional<std::string> shown() {
  std::lock_guard lock(slot_mutex);
  return slot;
}

std::expected<std::string, std::string> capture_report_snapshot(const StartCapture& start,
                                                                std::chrono::milliseconds wait) {
  set_shown(std::nullopt);
  auto channel = std::make_shared<Channel>();
  {
    // This block drops the worker's own sender before the wait; if it lived on, sender_gone could
    // not become true and an abandoned capture would use up the whole wait.
    auto sender = std::make_shared<Sender>(channel);
    auto started = start([sender](CaptureResult result) { sender->send(std::move(result)); });
    if (!started) return std::unexpected("Couldn't reach Tavrin's window: " + started.error());
  }
  std::optional<CaptureResult> outcome;
  {
    std::unique_lock lock(channel->mutex);
    // The condition is tested before sleeping, so an answer given while `start` was still running
    // is not missed.
    channel->changed.wait_for(lock, wait, [&] { return channel->result.has_value() || channel->sender_gone; });
    channel->closed = true;
    outcome = std::move(channel->result);
  }
  // A sender that went away without answering ends up here too, with the same text as a timeout.
  if (!outcome) return std::unexpected(std::string("Taking the screenshot took too long."));
  if (!*outcome) return std::unexpected(outcome->error());
  auto accepted = accept(std::move(**outcome));
  if (!accepted) return std::unexpected(accepted.error());
  shell::logger(LOG_TARGET)->info("report screenshot captured ({} bytes)", accepted->size());
  set_shown(*accepted);
  return accepted;
}

}  // namespace tavrin::report_snapshot
