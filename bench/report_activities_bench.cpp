// One take's activities in the core's Report model (`append_take_activities`) over generated takes of 50,000
// and 200,000 events in the shape bench/report_model/generate.mjs makes (mostly knob turns, with note
// edits, sample arrivals and structure events), beside the part of it that words the structure
// events (`memory_events`). The interface's model takes about 0.7 s for the same 200,000-event take
// (`take_activities` in Node); the goal is well under a second. The whole `build_report` over the
// 200,000-event take is timed once per repetition: most of it is the first touch of the memory its
// activities, evidence and decisions take, so the figure follows their size.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "read_models/report/activities.hpp"
#include "read_models/report/report.hpp"

namespace {

using namespace tavrin::report;

// generate.mjs's generator: a seeded linear congruential sequence.
struct Random {
  uint32_t state;
  double next() {
    state = state * 1664525u + 1013904223u;
    return state / 4294967296.0;
  }
  template <std::size_t N>
  const char* pick(const std::array<const char*, N>& list) {
    return list[static_cast<std::size_t>(next() * N)];
  }
};

constexpr std::array<const char*, 8> TRACKS{"Kick", "Snare", "Bass", "Pad", "Lead", "Vox", "FX", "Keys"};
constexpr std::array<const char*, 5> DEVICES{"Operator", "EQ Eight", "Compressor", "Reverb", "Mixer"};
constexpr std::array<const char*, 7> PARAMETERS{"Filter Freq", "Resonance", "Attack", "Release", "Track Volume", "Pan", "Dry/Wet"};
constexpr std::array<std::pair<const char*, const char*>, 8> MEMORY{{
    {"track_created", ""},
    {"device_added", ""},
    {"tempo_changed", R"(,"previous_bpm":120,"bpm":122)"},
    {"clip_moved",
     R"(,"arrangement_start_beats":8,"arrangement_end_beats":16,"previous_arrangement_start_beats":0,"previous_arrangement_end_beats":8)"},
    {"clip_deleted", R"(,"arrangement_start_beats":32,"arrangement_end_beats":40)"},
    {"scene_launched", R"(,"scene_index":2)"},
    {"project_saved", R"(,"file_path":"/home/p/Music/Gen Project/Gen.als")"},
    {"focus_changed", R"(,"truncated_devices":[{"device_name":"Operator","watched":8,"available":12}])"},
}};

CaptureRecord generated_take(int64_t n) {
  Random r{7};
  CaptureRecord c;
  auto texts = std::make_shared<TextPool>();
  TextPool& pool = *texts;
  c.texts.push_back(texts);
  c.session.id = "take-gen";
  c.session.name = "Generated";
  c.session.take_origin = "recorded";
  double at = 1'700'000'000'000;
  c.session.started_at_ms = at;
  for (int64_t i = 1; i <= n; ++i) {
    at += static_cast<int64_t>(r.next() * 4'000) + (r.next() < 0.01 ? 200'000 : 0);
    const std::string track = r.pick(TRACKS);
    const double roll = r.next();
    const std::string id = std::to_string(i);
    StoredEvent e;
    e.id = pool.unique_string(id);
    e.timestamp_ms = at;
    e.has_action_field = true;
    e.action_id = static_cast<double>(i);
    e.action_cause = "user";
    if (roll < 0.7) {
      e.type = "parameter_changed";
      ParameterChange m;
      m.id = pool.unique_string("pc::" + id);
      m.event_type = e.type;
      ControlNames names;
      names.parameter_id = pool.repeated("param-" + track + "-" + std::to_string(static_cast<int>(r.next() * 20)));
      names.track_name = pool.repeated(track);
      names.track_id = pool.repeated("track-" + track);
      names.device_name = pool.repeated(r.pick(DEVICES));
      names.parameter_name = pool.repeated(r.pick(PARAMETERS));
      m.set_control(names, pool);
      const double before = static_cast<double>(static_cast<int64_t>(r.next() * 1000)) / 10;
      m.before_value = before;
      m.after_value = before + 1;
      m.before_display_value = pool.repeated(std::to_string(before) + " %");
      m.after_display_value = pool.repeated(std::to_string(before + 1) + " %");
      m.set_extras({.observed_arrangement_position = "9.1.1"}, pool);
      m.changed_at_ms = at;
      c.changes.push_back(std::move(m));
    } else if (roll < 0.8) {
      e.type = "clip_notes_changed";
      const double count = static_cast<double>(static_cast<int>(r.next() * 16));
      NoteEdit edit;
      edit.id = pool.unique_string("note-edit-" + id);
      edit.track_name = pool.repeated(track);
      edit.track_id = pool.repeated("track-" + track);
      edit.clip_name = "Loop";
      edit.clip_id = pool.repeated("clip-" + track);
      edit.change_kind = "edited";
      edit.note_count = count;
      edit.previous_note_count = count + 1;
      edit.pitch_range = "C3–C4";
      edit.previous_pitch_range = "C3–D4";
      edit.midi_notes_json = R"([{"pitch":48,"start_time":0,"duration":0.5,"velocity":100,"mute":false}])";
      edit.changed_at_ms = at;
      c.note_edits.push_back(std::move(edit));
    } else if (roll < 0.85) {
      e.type = "sample_added";
      ClipEvent clip;
      clip.id = pool.unique_string("clip-event-" + id);
      clip.event_type = e.type;
      clip.track_name = pool.repeated(track);
      clip.track_id = pool.repeated("track-" + track);
      clip.sample_name = pool.repeated("hit-" + std::to_string(i % 50) + ".wav");
      clip.arrangement_start_beats = static_cast<double>((i % 64) * 4);
      clip.arrangement_end_beats = static_cast<double>((i % 64) * 4 + 4);
      clip.changed_at_ms = at;
      c.clip_events.push_back(std::move(clip));
    } else {
      const auto& [type, payload] = MEMORY[static_cast<std::size_t>(r.next() * MEMORY.size())];
      e.type = pool.repeated_string(type);
      EventContent content;
      content.title = pool.repeated(type);
      content.track = pool.repeated(track);
      content.track_type = "midi";
      content.payload = pool.unique(R"({"track_name":")" + track + "\"" + payload + "}");
      e.set_content(content, pool);
    }
    c.session.events.push_back(std::move(e));
  }
  pool.seal();
  c.session.ended_at_ms = at;
  c.session.event_count = static_cast<double>(n);
  return c;
}

const CaptureRecord& take_of(int64_t events) {
  static std::map<int64_t, std::unique_ptr<CaptureRecord>> made;
  auto& take = made[events];
  if (!take) take = std::make_unique<CaptureRecord>(generated_take(events));
  return *take;
}

void BM_TakeActivities(benchmark::State& state) {
  const CaptureRecord& take = take_of(state.range(0));
  std::size_t count = 0;
  for (auto _ : state) {
    std::vector<Activity> activities;
    benchmark::DoNotOptimize(append_take_activities(activities, take, false));
    count = activities.size();
    benchmark::DoNotOptimize(activities);
  }
  state.counters["activities"] = static_cast<double>(count);
}

// The share of the above that reads and words the structure events.
void BM_MemoryEventsAlone(benchmark::State& state) {
  const CaptureRecord& take = take_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(memory_events(take.session.events));
}

// The whole report over one take: one build per repetition, each touching its memory afresh.
void BM_BuildReport(benchmark::State& state) {
  // The report keeps its records; the generated take stays this program's own.
  const std::shared_ptr<const CaptureRecord> take(std::shared_ptr<void>(), &take_of(state.range(0)));
  std::size_t decisions = 0;
  for (auto _ : state) {
    auto report = build_report({take});
    decisions = report->decisions.size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["decisions"] = static_cast<double>(decisions);
}

BENCHMARK(BM_TakeActivities)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MemoryEventsAlone)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BuildReport)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
