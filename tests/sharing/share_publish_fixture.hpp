// A library with releases, short WAV mixes and a cover, published through tavrin-cli against
// the fake share service; events come back from standard error.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/library_setup.hpp"
#include "capture/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "releases/release_commands.hpp"
#include "releases/share_links.hpp"
#include "sharing/share_commands.hpp"
#include "sharing/share_fake.hpp"
#include "sharing/share_state.hpp"
#include "shell/managed_state.hpp"

namespace tavrin::test {

// A 16-bit stereo sine of `seconds` at `hz`.
inline std::string sine_wav(double hz, double seconds) {
  constexpr int RATE = 44100;
  const auto frames = static_cast<uint32_t>(seconds * RATE);
  // Appends the lowest bytes of value, least significant first, as WAV needs on any host: le(out,
  // 36, 4) adds 24 00 00 00 in hex.
  auto le = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  std::string data;
  data.reserve(frames * 4);
  for (uint32_t f = 0; f < frames; ++f) {
    auto sample = static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * hz * f / RATE)));
    for (int c = 0; c < 2; ++c) le(data, static_cast<uint16_t>(sample), 2);
  }
  std::string out = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk and 8 for
  // the data header make 36, plus the samples. One second is 44100 * 4 = 176400 bytes of samples,
  // so 176436 is written.
  le(out, 36 + static_cast<uint32_t>(data.size()), 4);
  out += "WAVEfmt ";
  // The fmt chunk has a fixed order and fixed widths: its length, 1 for PCM, channels, sample
  // rate, bytes per second, bytes per frame and bits per sample.
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, 2, 2);
  le(out, RATE, 4);
  le(out, RATE * 4, 4);
  le(out, 4, 2);
  le(out, 16, 2);
  out += "data";
  le(out, static_cast<uint32_t>(data.size()), 4);
  return out + data;
}

struct ProgressLine {
  std::string stage;
  uint64_t done;
  uint64_t total;
  bool operator==(const ProgressLine&) const = default;
};

// Picks the progress events out of mixed output. Parsing runs without exceptions, so a blank or
// plain-text line becomes a discarded value and is skipped; the object test comes first because
// value() throws on anything else.
inline std::vector<ProgressLine> progress_lines(const std::string& err) {
  std::vector<ProgressLine> lines;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    auto line = nlohmann::json::parse(err.substr(start, end - start), nullptr, false);
    if (line.is_object() && line.value("event", "") == "share-progress") {
      const auto& p = line["payload"];
      lines.push_back({p["stage"], p["done"], p["total"]});
    }
    start = end + 1;
  }
  return lines;
}

struct SharePublishTest : ::testing::Test {
  // Declared first, because cli and mixes are built from its path.
  TempDir home;
  ShareCli cli{home.path()};
  std::filesystem::path mixes = home.path() / "mixes";
  const std::string cover = R"({"fileName":"cover.png","bytes":[137,80,78,71,13,10,26,10]})";

  void SetUp() override {
    fake_reset();
    std::filesystem::create_directories(mixes);
    write_file(mixes / "one.wav", sine_wav(440, 1.0));
    write_file(mixes / "two.wav", sine_wav(660, 1.0));
    add_release("r1");
  }

  // A reply of null is what a successful save prints. A failed ASSERT leaves only this helper, so
  // SetUp would still go on.
  void add_release(const std::string& id) {
    ASSERT_EQ(cli.reply("save_organizer_project",
                        R"({"project":{"id":")" + id + R"(","created_at_ms":1,"updated_at_ms":2}})"),
              "null");
  }

  std::string files(const std::vector<std::pair<std::string, std::string>>& list) const {
    // Starting from an explicit array makes an empty list come out as [] and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [source, name] : list) out.push_back({{"sourcePath", (mixes / source).string()}, {"outputName", name}});
    return out.dump();
  }
  std::string two_files() const { return files({{"one.wav", "01 One.mp3"}, {"two.wav", "02 Two.mp3"}}); }

  // The parts are pasted in as text: file_list and cover_json must already be JSON, and id must
  // need no escaping. The default cover is the JSON null, not an empty string.
  ProcessResult prepare(const std::string& id, const std::string& file_list, const std::string& cover_json = "null") {
    return cli.invoke("share_prepare",
                      R"({"projectId":")" + id + R"(","files":)" + file_list + R"(,"cover":)" + cover_json + "}");
  }
  ProcessResult commit(const std::string& id, const std::string& manifest = R"({"shareId":"s","formatVersion":1,"name":"n"})") {
    nlohmann::json args = {{"projectId", id}, {"html", "<h1>Release</h1>"}, {"manifest", manifest}, {"fingerprint", "f"}};
    return cli.invoke("share_commit", args.dump());
  }

  std::filesystem::path work_dir(const std::string& id) const { return cli.data_dir() / "share-work" / id; }
  std::vector<std::string> work_files(const std::string& id) const {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code given, a missing directory yields an empty list instead of an exception.
    // The names are sorted because directory order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(work_dir(id), ignored))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Reads the link from the library on disk that tavrin-cli wrote, through an AppState of its own
  // in this process.
  std::optional<releases::ShareLink> link(const std::string& id) {
    AppState app;
    EXPECT_TRUE(open_library(app, cli.data_dir()));
    auto connection = app.storage->value.open_connection();
    return releases::get_share_link(*connection, id).value();
  }

  std::vector<nlohmann::json> requests(const std::string& method, const std::string& path_prefix = "/") {
    std::vector<nlohmann::json> found;
    for (auto& entry : fake_log())
      if (entry["method"] == method && entry["path"].get<std::string>().starts_with(path_prefix)) found.push_back(entry);
    return found;
  }
};

// The share commands in this process, for what one tavrin-cli call cannot show: a prepared upload
// kept between commands, and a cancel while a preparation runs.
struct InProcessShare {
  struct Events : commands::EventSink {
    // Guards progress, since dispatched tasks run on their own threads while the test reads.
    std::mutex mutex;
    std::vector<ProgressLine> progress;
    void emit(std::string_view event, std::string payload) override {
      if (event != "share-progress") return;
      auto p = nlohmann::json::parse(payload);
      std::lock_guard lock(mutex);
      progress.push_back({p["stage"], p["done"], p["total"]});
    }
    // Hands over the lines and empties the list under one lock, so no line is lost or returned
    // twice.
    std::vector<ProgressLine> take() {
      std::lock_guard lock(mutex);
      return std::exchange(progress, {});
    }
  };
  struct Reply {
    bool ok;
    std::string body;
  };

  AppState app;
  Events events;
  // Each task runs on a detached thread that nothing joins, so wait for the futures before this
  // object goes away.
  commands::Dispatcher dispatcher{{app, events}, [](std::function<void()> task) { std::thread(std::move(task)).detach(); }};
  std::shared_ptr<share_commands::ShareState> state;

  explicit InProcessShare(const std::filesystem::path& data_dir) {
    EXPECT_TRUE(open_library(app, data_dir));
    shell::manage(std::make_shared<share_commands::ShareState>(), "ShareState");
    // Looked up again so that the test holds the instance the process uses, which may not be the
    // one just offered.
    state = *shell::managed<share_commands::ShareState>("ShareState", "state", "test");
    std::lock_guard lock(state->mutex);
    state->prepared.reset();  // one state per process: each test starts empty
    share_commands::register_share_commands(dispatcher);
    releases::register_release_commands(dispatcher);
  }

  std::future<Reply> start(const std::string& name, const std::string& args) {
    // Shared, so the callback can be copied and the promise outlives this function, which can
    // return while the command still runs. That is what lets a test send a cancel in the meantime.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    dispatcher.dispatch(name, args, [promise](commands::CommandResult result) {
      promise->set_value(result ? Reply{true, result->body} : Reply{false, result.error().message});
    });
    return future;
  }
  Reply call(const std::string& name, const std::string& args = "{}") { return start(name, args).get(); }
};

}  // namespace tavrin::test
