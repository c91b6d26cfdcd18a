// What hostile sets cost the core at most: the peak resident memory (the kernel's high-water mark)
// of a process of its own per case that reads sets as the core does (read_set_xml, then the sound
// reader), one set alone and four side by side, beside a bare baseline in a process of its own:
// the same file inflated once by libdeflate into a buffer of the size its trailer states.
// Goals: at most 576 MiB for one set and 600 MiB for four, whatever the set holds.
// The same goal holds for the rewrites: organizing a loose set (planned and carried out in one
// process) and exporting it as a song, on a set whose text is 480 MiB of small elements and that
// uses one sample; the process's VmHWM is printed beside the bare inflate of the same file.
// The sets are made here, in the temporary folder, and removed at exit:
//   - a 511 MB text with two stray bytes that are not UTF-8 (repaired, never held twice);
//   - one attribute value of 480 MiB (refused at the tag bound before the parser buffers it);
//   - elements nested 10 million levels deep (refused while inflating).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/als_writer.hpp"
#include "organize/organize_executor.hpp"
#include "organize/organize_survey.hpp"
#include "process_figures.hpp"
#include "sets/als_presets.hpp"
#include "sets/als_sound.hpp"
#include "song_export/song_export_commands.hpp"

namespace {

namespace fs = std::filesystem;

// Writes `count` bytes, produced piece by piece by `fill(buffer, n, offset)`, as one gzip file.
void write_gzip_pieces(const fs::path& path, size_t count, const std::function<void(char*, size_t, size_t)>& fill) {
  gzFile out = gzopen(path.c_str(), "wb6");
  if (!out) throw std::runtime_error("cannot create " + path.string());
  std::vector<char> piece(1 << 20);
  for (size_t at = 0; at < count;) {
    const size_t n = std::min(piece.size(), count - at);
    fill(piece.data(), n, at);
    if (gzwrite(out, piece.data(), unsigned(n)) != int(n)) throw std::runtime_error("gzwrite");
    at += n;
  }
  gzclose(out);
}

// A text of `size` bytes: a set's head, automation lines (a counter every eighth line, so it
// compresses about as Live's sets do), `inside` at byte `at`, and the set's tail.
const std::string SET_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\"><LiveSet><Tracks>";
const std::string SET_TAIL = "</Tracks></LiveSet></Ableton>\n";

// Where the "5" of Value="0.5" lies on an odd line near `near`: a stray byte there leaves the
// document well-formed once repaired.
size_t inside_a_value(size_t near) { return SET_HEAD.size() + ((near - SET_HEAD.size()) / 64 | 1) * 64 + 30; }

void set_text_piece(char* dst, size_t n, size_t offset, size_t size, const std::string& head = SET_HEAD,
                    const std::string& tail = SET_TAIL) {
  size_t cached_line = SIZE_MAX;
  char text[128];
  for (size_t i = 0; i < n; ++i) {
    const size_t at = offset + i;
    if (at < head.size()) {
      dst[i] = head[at];
    } else if (at >= size - tail.size()) {
      dst[i] = tail[at - (size - tail.size())];
    } else {
      // 64-byte lines: an element padded with spaces; every eighth carries the line's number.
      const size_t line = (at - head.size()) / 64, column = (at - head.size()) % 64;
      if (line != cached_line) {
        std::snprintf(text, sizeof text, "<FloatEvent Time=\"%zu\" Value=\"0.5\" />%64s", line % 8 == 0 ? line : size_t(7), "");
        cached_line = line;
      }
      // A last line the tail would cut short is spaces.
      const bool cut_short = head.size() + (line + 1) * 64 > size - tail.size();
      dst[i] = column == 63 ? '\n' : cut_short ? ' ' : text[column];
    }
  }
}

struct Sets {
  fs::path folder = fs::temp_directory_path() / ("tavrin-set-memory-" + std::to_string(::getpid()));
  fs::path stray_bytes = folder / "stray-bytes.als";
  fs::path long_attribute = folder / "long-attribute.als";
  fs::path deep = folder / "deep.als";

  Sets() {
    fs::create_directories(folder);
    constexpr size_t TEXT = 511'000'000;
    // The two stray bytes land inside attribute values, far apart.
    write_gzip_pieces(stray_bytes, TEXT, [&](char* dst, size_t n, size_t offset) {
      set_text_piece(dst, n, offset, TEXT);
      for (size_t stray : {inside_a_value(TEXT / 3), inside_a_value(2 * TEXT / 3)})
        if (stray >= offset && stray < offset + n) dst[stray - offset] = '\xFF';
    });
    const std::string open = "<Ableton><LiveSet><Name Value=\"", close = "\" /></LiveSet></Ableton>";
    const size_t value = size_t(480) << 20, total = open.size() + value + close.size();
    write_gzip_pieces(long_attribute, total, [&](char* dst, size_t n, size_t offset) {
      for (size_t i = 0; i < n; ++i) {
        const size_t at = offset + i;
        dst[i] = at < open.size()           ? open[at]
                 : at >= open.size() + value ? close[at - open.size() - value]
                 : (at * 2654435761u >> 9) % 128 == 0    ? char('a' + (at >> 3) % 26)
                                                         : 'x';
      }
    });
    constexpr size_t LEVELS = 10'000'000;
    write_gzip_pieces(deep, 7 * LEVELS + 1, [&](char* dst, size_t n, size_t offset) {
      for (size_t i = 0; i < n; ++i) {
        const size_t at = offset + i;
        dst[i] = at < 3 * LEVELS ? "<a>"[at % 3] : at == 3 * LEVELS ? 'x' : "</a>"[(at - 3 * LEVELS - 1) % 4];
      }
    });
  }
  ~Sets() { fs::remove_all(folder); }
};

const Sets& sets() {
  static const Sets made;
  return made;
}

// The process's high-water mark from /proc (VmHWM), in MiB.
double vm_hwm_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

struct ChildFigures {
  double peak_mib = 0;
  double seconds = 0;
  std::string outcome;
};

// Runs `work` in a child process (its peak its own) and returns its figures and the outcome it wrote.
ChildFigures in_child(const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const auto start = std::chrono::steady_clock::now();
    std::string outcome = work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string report = std::to_string(vm_hwm_mib()) + " " + std::to_string(seconds) + " " + outcome;
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildFigures figures;
  std::istringstream in(report);
  in >> figures.peak_mib >> figures.seconds;
  std::getline(in >> std::ws, figures.outcome);
  return figures;
}

// The read the core makes of a set it is told about: the text, then its sound.
std::string read_as_the_core_does(const fs::path& path) {
  auto xml = tavrin::als_presets::read_set_xml(path.string());
  if (!xml) return xml.error();
  auto sound = tavrin::als_sound::read_set_sound(*xml);
  if (!sound) return sound.error();
  return "read " + std::to_string(xml->size()) + " bytes";
}

std::string libdeflate_inflate(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* tail = reinterpret_cast<const unsigned char*>(file.data() + file.size() - 4);
  const size_t stated = size_t(tail[0]) | size_t(tail[1]) << 8 | size_t(tail[2]) << 16 | size_t(tail[3]) << 24;
  std::string out;
  out.resize_and_overwrite(stated, [](char*, size_t n) { return n; });
  libdeflate_decompressor* decoder = libdeflate_alloc_decompressor();
  size_t produced = 0;
  const auto result = libdeflate_gzip_decompress(decoder, file.data(), file.size(), out.data(), out.size(), &produced);
  libdeflate_free_decompressor(decoder);
  file = std::string();
  // Touch the text as a reader would.
  size_t lines = 0;
  for (size_t at = 0; at < produced; at += 4096) lines += out[at] == '\n';
  benchmark::DoNotOptimize(lines);
  return result == LIBDEFLATE_SUCCESS ? "inflated " + std::to_string(produced) + " bytes" : "libdeflate failed";
}

const char* const CASES[] = {"two stray bytes in a 511 MB text", "one 480 MiB attribute", "nested 10 million levels"};

void BM_SetReadPeak(benchmark::State& state) {
  const auto& made = sets();
  const fs::path path = state.range(0) == 0 ? made.stray_bytes : state.range(0) == 1 ? made.long_attribute : made.deep;
  const int readers = int(state.range(1));
  ChildFigures read, bare;
  for (auto _ : state) {
    read = in_child([&] {
      std::vector<std::string> outcomes(size_t(readers), "");
      {
        std::vector<std::jthread> threads;
        for (int i = 0; i < readers; ++i) threads.emplace_back([&, i] { outcomes[size_t(i)] = read_as_the_core_does(path); });
      }
      return outcomes.front().substr(0, 160);
    });
    bare = in_child([&] { return libdeflate_inflate(path); });
  }
  state.SetLabel(std::string(CASES[state.range(0)]) + " | " + read.outcome + " | load " + tavrin::bench::load_average());
  state.counters["peak_mib"] = read.peak_mib;
  state.counters["seconds"] = read.seconds;
  state.counters["bare_peak_mib"] = bare.peak_mib;
  state.counters["ratio_vs_bare"] = read.peak_mib / bare.peak_mib;
  state.counters["file_mib"] = double(fs::file_size(path)) / (1 << 20);
}

BENCHMARK(BM_SetReadPeak)
    ->ArgsProduct({{0, 1, 2}, {1, 4}})
    ->ArgNames({"set", "readers"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A loose folder with one set whose text is about 480 MiB of automation lines and that uses one
// sample beside it (so organizing and export both rewrite it).
struct BigLooseSet {
  fs::path folder = fs::temp_directory_path() / ("tavrin-rewrite-memory-" + std::to_string(::getpid()));
  fs::path set = folder / "Loose/Big.als";

  BigLooseSet() {
    namespace als = tavrin::test::als;
    fs::create_directories(folder / "Loose/Samples");
    std::ofstream(folder / "Loose/Samples/kick.wav", std::ios::binary) << std::string(1000, 's');
    const std::string xml = als::set_xml({als::Ref{"", "Samples/kick.wav", "1"}});
    const size_t cut = xml.find("</LiveSet>");
    const std::string head = xml.substr(0, cut), tail = xml.substr(cut);
    const size_t total = head.size() + (size_t(480) << 20) + tail.size();
    write_gzip_pieces(set, total, [&](char* dst, size_t n, size_t offset) { set_text_piece(dst, n, offset, total, head, tail); });
  }
  ~BigLooseSet() { fs::remove_all(folder); }
};

std::string organize_in_one_process(const BigLooseSet& made) {
  const fs::path work = made.folder / "organize";
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy(made.folder / "Loose", work / "Loose", fs::copy_options::recursive);
  auto plan = tavrin::organize_projects::plan_organize_into(work / "Loose", std::nullopt, std::nullopt);
  if (!plan) return "plan refused: " + plan.error();
  std::atomic<bool> cancel{false};
  auto report = tavrin::organize_execute::execute({.plan = *plan, .journal_dir = work / "journal", .cancel = cancel});
  if (!report) return "refused: " + report.error();
  if (!report->failed.empty()) return "refused: " + report->failed[0].reason;
  return "organized " + std::to_string(report->organized.size()) + " project(s)";
}

std::string export_in_one_process(const BigLooseSet& made) {
  const fs::path zip = made.folder / "Big.zip";
  auto result = tavrin::song_export::export_song({made.set.string()}, zip.string(), false);
  fs::remove(zip);
  return result ? "exported" : "refused: " + result.error();
}

// Run alone: --benchmark_filter=RewritePeak
void BM_RewritePeak(benchmark::State& state) {
  static const BigLooseSet made;
  ChildFigures rewrite, bare;
  for (auto _ : state) {
    rewrite = in_child([&] { return state.range(0) == 0 ? organize_in_one_process(made) : export_in_one_process(made); });
    bare = in_child([&] { return libdeflate_inflate(made.set); });
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "run_organize" : "export_song") + " | " + rewrite.outcome.substr(0, 200) +
                 " | load " + tavrin::bench::load_average());
  state.counters["peak_mib"] = rewrite.peak_mib;
  state.counters["seconds"] = rewrite.seconds;
  state.counters["bare_peak_mib"] = bare.peak_mib;
  state.counters["file_mib"] = double(fs::file_size(made.set)) / (1 << 20);
}

BENCHMARK(BM_RewritePeak)->Arg(0)->Arg(1)->ArgName("organize0_export1")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
