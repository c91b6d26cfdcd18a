// MP3 listening copies over inputs written here (WAV and AIFF by hand, FLAC and MP3 through the
// ffmpeg program), checked with ffprobe and by decoding every copy back to its frame count; the
// decimator against an independent computation; and every real audio file of the shared folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>

#include "releases/aiff_frames.hpp"
#include "releases/decimator.hpp"
#include "releases/listening_copy.hpp"
#include "support/test_support.hpp"

namespace tavrin::release_package {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_process;
using test::TempDir;
using test::write_file;

// ---- Inputs -------------------------------------------------------------------------------

void le(std::string& out, uint64_t value, int bytes) {
  // Lowest byte first, as RIFF stores numbers: 0x0102 in 2 bytes gives 02 01. Bits above the given
  // width are dropped.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// Highest byte first, as AIFF stores numbers: 18 in 4 bytes gives 00 00 00 12 in hex.
void be(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A program-like signal: two tones per channel, at the given amplitude.
double signal(uint64_t frame, int channel, int rate, double amplitude) {
  // The time comes from the frame number and rate, so the tones keep their pitch at every sample
  // rate.
  const double t = static_cast<double>(frame) / rate;
  // The weights add up to 0.9, so the peak stays within 0.9 times the amplitude: 0.45 at 0.5, and
  // about 3.6 at 4.0. Channel 0 has 220 Hz and channel 1 has 330 Hz, so the two differ.
  return amplitude * (0.6 * std::sin(2 * std::numbers::pi * (220.0 + 110 * channel) * t) +
                      0.3 * std::sin(2 * std::numbers::pi * 3150.0 * t));
}

// The tests fill this by position, so the order of the fields matters. The defaults give one
// second of 16-bit stereo.
struct Wav {
  int rate = 44100;
  int channels = 2;
  uint64_t frames = 44100;
  bool float32 = false;
  double amplitude = 0.5;
};

std::string wav_bytes(const Wav& w) {
  const int width = w.float32 ? 4 : 2;
  std::string data;
  data.reserve(w.frames * w.channels * width);
  for (uint64_t f = 0; f < w.frames; ++f)
    for (int c = 0; c < w.channels; ++c) {
      const double value = signal(f, c, w.rate, w.amplitude);
      if (w.float32) {
        float sample = static_cast<float>(value);
        uint32_t bits;
        // Copies the bit pattern of the float, which le then writes as an ordinary 32-bit number.
        std::memcpy(&bits, &sample, 4);
        le(data, bits, 4);
      } else {
        // Clamped before scaling, so a loud signal can't wrap around in 16 bits. Going through
        // int16_t keeps the two's complement bits: -1.0 becomes -32767, stored as 0x8001.
        le(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767))), 2);
      }
    }
  std::string out = "RIFF";
  // The RIFF size leaves out its own first 8 bytes. Of the 44-byte header 36 remain: 4 for WAVE,
  // 24 for the fmt chunk and 8 for the data chunk's header.
  le(out, 36 + data.size(), 4);
  out += "WAVEfmt ";
  le(out, 16, 4);
  // Format tag 3 means float samples and 1 means integer PCM; it has to agree with the width, or
  // the data would be read as the wrong kind.
  le(out, w.float32 ? 3 : 1, 2);
  le(out, w.channels, 2);
  le(out, w.rate, 4);
  // Bytes per second, then bytes per frame: 44100 Hz in 16-bit stereo gives 176400 and 4.
  le(out, w.rate * w.channels * width, 4);
  le(out, w.channels * width, 2);
  le(out, width * 8, 2);
  out += "data";
  le(out, data.size(), 4);
  return out + data;
}

// A 16-bit AIFF declaring `declared` frames in COMM and holding `held` frames (plus `extra_bytes`
// of a partial frame) in SSND.
std::string aiff_bytes(int channels, uint32_t declared, uint32_t held, int extra_bytes = 0) {
  std::string comm = "COMM";
  // The size of the fields that follow: 2 for channels, 4 for frames, 2 for bits and 10 for the
  // rate.
  be(comm, 18, 4);
  be(comm, channels, 2);
  be(comm, declared, 4);
  be(comm, 16, 2);
  // The length is given because the number holds zero bytes, at which a plain literal would end.
  comm += std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);  // 44100 as an 80-bit extended number
  std::string ssnd = "SSND";
  const uint32_t data_bytes = held * channels * 2 + extra_bytes;
  // The chunk size also covers the two 4-byte fields before the samples, offset and block size,
  // both zero here.
  be(ssnd, data_bytes + 8, 4);
  be(ssnd, 0, 4);
  be(ssnd, 0, 4);
  for (uint32_t f = 0; f < held; ++f)
    for (int c = 0; c < channels; ++c)
      be(ssnd, static_cast<uint16_t>(static_cast<int16_t>(std::lround(signal(f, c, 44100, 0.5) * 32767))), 2);
  ssnd += std::string(extra_bytes, '\x01');
  // Chunks start at even offsets. The pad byte isn't counted in the SSND size written above, but
  // it is part of the FORM size below.
  if (ssnd.size() % 2) ssnd.push_back('\0');
  std::string out = "FORM";
  be(out, 4 + comm.size() + ssnd.size(), 4);
  return out + "AIFF" + comm + ssnd;
}

// ffmpeg's own conversion of a file we wrote (FLAC, MP3 sources).
void convert_with_ffmpeg(const fs::path& from, const fs::path& to, const std::vector<std::string>& options = {}) {
  // The options go between input and output, so they apply to the output. The function returns
  // void because ASSERT_EQ needs that; a failure leaves only this function, and the calling test
  // runs on.
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", from.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(to.string());
  auto run = run_process(argv);
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// ---- What a copy is -----------------------------------------------------------------------

struct Probe {
  std::string codec;
  int rate = 0;
  int channels = 0;
  // Whole thousands of bits per second; stays 0 when ffprobe gives no bit rate.
  int kbps = 0;
  uint64_t frames = 0;  // decoded by ffmpeg
};

// Asks ffprobe for the stream's properties, then has ffmpeg decode the whole file to count its
// frames, so the count rests on the audio and not on a declared length.
Probe probe(const fs::path& mp3) {
  Probe p;
  auto info = run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate,channels,bit_rate", "-of", "default=nw=1", mp3.string()});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    // The output is one key=value pair a line; lines of another form are passed over.
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") p.codec = value;
    if (key == "sample_rate") p.rate = std::stoi(value);
    if (key == "channels") p.channels = std::stoi(value);
    if (key == "bit_rate" && value != "N/A") p.kbps = std::stoi(value) / 1000;
  }
  auto decoded = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", mp3.string(), "-f", "f32le", "-"});
  EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
  // A float sample takes 4 bytes per channel, so 352800 bytes of stereo are 44100 frames. The
  // check avoids a division by zero when ffprobe found no stream.
  if (p.channels > 0) p.frames = decoded.out.size() / (4 * p.channels);
  return p;
}

// The largest absolute sample over all channels. Decoding to float keeps values beyond 1, which a
// 16-bit decode would clip and so hide.
float decoded_peak(const fs::path& mp3) {
  auto decoded = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", mp3.string(), "-f", "f32le", "-"});
  float peak = 0;
  for (size_t i = 0; i + 4 <= decoded.out.size(); i += 4) {
    float sample;
    std::memcpy(&sample, decoded.out.data() + i, 4);
    peak = std::max(peak, std::fabs(sample));
  }
  return peak;
}

// Gives each test its own folder and one output path, which the cases of a test write again and
// again. out is built from dir, so dir has to be declared first.
struct ListeningCopy : ::testing::Test {
  TempDir dir;
  fs::path out = dir / "copy.mp3";
};

TEST_F(ListeningCopy, KeepsOrDecimatesTheRateAndKeepsTheChannels) {
  struct Case {
    int rate, channels;
    uint64_t frames;
    int out_rate;
    uint64_t out_frames;
    int kbps;
  };
  // Rates up to 48 kHz are kept; double and fourfold ones are divided by 2 or 4. An odd rest
  // rounds the frame count up: 44101 / 2 gives 22051 and 19201 / 4 gives 4801. At 22050 Hz the MP3
  // format allows no more than 160 kbps.
  const std::vector<Case> cases = {
      {44100, 2, 44100, 44100, 44100, 320},  {48000, 1, 30001, 48000, 30001, 320},
      {96000, 2, 96000, 48000, 48000, 320},  {88200, 2, 44101, 44100, 22051, 320},
      {176400, 2, 44100, 44100, 11025, 320}, {192000, 1, 19201, 48000, 4801, 320},
      {22050, 2, 22050, 22050, 22050, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.frames << " frames");
    write_file(dir / "mix.wav", wav_bytes({c.rate, c.channels, c.frames}));
    auto made = encode_stream_mp3(dir / "mix.wav", out);
    ASSERT_TRUE(made) << made.error();
    const Probe p = probe(out);
    EXPECT_EQ(p.codec, "mp3");
    EXPECT_EQ(p.rate, c.out_rate);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.kbps, c.kbps);
    // MP3 stores samples in whole blocks and the encoder adds a delay, so an exact count also
    // shows that the decoder can trim both ends.
    EXPECT_EQ(p.frames, c.out_frames);
  }
}

TEST_F(ListeningCopy, RefusesWhatAShareLinkCannotPlay) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // The sentences are compared whole, since they are what the user gets to read. 352800 Hz is
  // refused although it is 8 times 44100, and 64000 although half of it is a whole number. The
  // byte FF is not valid UTF-8, so in the sentence it turns into the replacement character EF BF
  // BD, while the file itself is still found.
  const std::vector<Case> cases = {
      {"take.wav", wav_bytes({50000, 2, 5000}),
       "Couldn't make a listening copy of take.wav: 50000 Hz isn't a sample rate a share link can play. Bounce it "
       "at 44.1 or 48 kHz and try again"},
      {"a.wav", wav_bytes({64000, 2, 5000}),
       "Couldn't make a listening copy of a.wav: 64000 Hz isn't a sample rate a share link can play. Bounce it at "
       "44.1 or 48 kHz and try again"},
      {"b.wav", wav_bytes({352800, 2, 5000}),
       "Couldn't make a listening copy of b.wav: 352800 Hz isn't a sample rate a share link can play. Bounce it "
       "at 44.1 or 48 kHz and try again"},
      {"surround.wav", wav_bytes({48000, 6, 4800}),
       "Couldn't make a listening copy of surround.wav: it has 6 channels. Share links play mono or stereo, so "
       "bounce it as stereo and try again"},
      {"empty.wav", wav_bytes({44100, 2, 0}), "Couldn't read empty.wav as audio: the file has no audio"},
      {"short.aiff", aiff_bytes(2, 1000, 600),
       "Couldn't read short.aiff as audio: the file ends early (600 of 1000 sample frames); it may be truncated"},
      {"noise.wav", "not audio at all, just some text that is long enough to probe",
       "Couldn't read noise.wav as audio: Invalid data found when processing input"},
      {"take\xff.wav", wav_bytes({50000, 1, 100}),
       "Couldn't make a listening copy of take\xEF\xBF\xBD.wav: 50000 Hz isn't a sample rate a share link can play. "
       "Bounce it at 44.1 or 48 kHz and try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.bytes);
    auto made = encode_stream_mp3(dir / c.name, out);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
  }
  EXPECT_EQ(encode_stream_mp3(dir / "missing.wav", out).error(),
            "Failed to open missing.wav: No such file or directory (os error 2)");
  // A link named like a mix is never followed, even to a real mix.
  fs::create_symlink(dir / "take.wav", dir / "linked.wav");
  EXPECT_EQ(encode_stream_mp3(dir / "linked.wav", out).error(),
            "The mix file linked.wav is a link to another file. Put the audio file itself there, then try again.");
  // mix.wav isn't written yet, so both input and output folder are missing here, and the input is
  // reported. Once it exists, the same call reports the output.
  EXPECT_EQ(encode_stream_mp3(dir / "mix.wav", dir / "no" / "copy.mp3").error(),
            "Failed to open mix.wav: No such file or directory (os error 2)");
  write_file(dir / "mix.wav", wav_bytes({}));
  EXPECT_EQ(encode_stream_mp3(dir / "mix.wav", dir / "no" / "copy.mp3").error(),
            "Couldn't make a listening copy of mix.wav: couldn't create the file: No such file or directory (os error "
            "2)");
}

TEST_F(ListeningCopy, AiffFramesFollowTheDeclaredCountAndDamageFailsOnlyThere) {
  // Extra frames past the declared count are dropped.
  write_file(dir / "long.aif", aiff_bytes(2, 1000, 1500));
  ASSERT_TRUE(encode_stream_mp3(dir / "long.aif", out));
  // 1500 frames are held, but COMM declares 1000.
  EXPECT_EQ(probe(out).frames, 1000u);

  // A packet too short to decode fails an AIFF, whose frame count is checked…
  write_file(dir / "broken.aiff", aiff_bytes(2, 2000, 1024, 3));
  auto broken = encode_stream_mp3(dir / "broken.aiff", out);
  ASSERT_FALSE(broken);
  // The 3 extra bytes are less than one 4-byte stereo frame. The decoder's error is given, not the
  // sentence about a file that ends early, though frames are missing too.
  EXPECT_EQ(broken.error(), "Couldn't read broken.aiff as audio: Invalid data found when processing input");

  // …while FLAC and MP3 drop a damaged packet and go on.
  write_file(dir / "mix.wav", wav_bytes({44100, 2, 44100 * 3}));
  for (const std::string extension : {"flac", "mp3"}) {
    SCOPED_TRACE(extension);
    const fs::path damaged = dir / ("damaged." + extension);
    convert_with_ffmpeg(dir / "mix.wav", damaged);
    std::string bytes = read_file(damaged);
    // Changes 600 bytes from the middle on, leaving the start of the file alone so it still opens.
    // XOR with a value other than zero alters each of them.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 600; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    write_file(damaged, bytes);
    auto made = encode_stream_mp3(damaged, out);
    ASSERT_TRUE(made) << made.error();
    // Of three seconds more than two must be left. The exact count depends on how many packets the
    // damage reaches.
    EXPECT_GT(probe(out).frames, 44100u * 2);
  }
}

TEST_F(ListeningCopy, HotFloatSamplesAreLimited) {
  // Has to be a float file: wav_bytes clamps 16-bit samples to full scale, so they could never be
  // too loud.
  write_file(dir / "hot.wav", wav_bytes({44100, 2, 44100, true, 4.0}));
  ASSERT_TRUE(encode_stream_mp3(dir / "hot.wav", out));
  // Unlimited, the peak would be near 3.6; limited to ±1 only the encoder's ringing remains.
  EXPECT_LT(decoded_peak(out), 1.3f);
  // The lower bound rules out a copy that is silent or turned far down rather than limited.
  EXPECT_GT(decoded_peak(out), 0.8f);
}

TEST_F(ListeningCopy, CliCopiesARealFlacToTheExactFrameCount) {
  SKIP_WITHOUT_REAL_TESTDATA();
  const fs::path boom = test::real_testdata() / "debian__sonic-pi-samples/usr/share/sonic-pi/samples/bd_boom.flac";
  auto run = run_process({TAVRIN_CLI_PATH, "listening-copy", boom.string(), out.string()});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const Probe p = probe(out);
  EXPECT_EQ(p.codec, "mp3");
  EXPECT_EQ(p.rate, 44100);
  EXPECT_EQ(p.channels, 2);
  EXPECT_EQ(p.kbps, 320);
  // The exact length of this sample at its own rate; a copy with encoder padding left in would be
  // longer.
  EXPECT_EQ(p.frames, 75'600u);

  write_file(dir / "take.wav", wav_bytes({50000, 2, 1000}));
  auto refused = run_process({TAVRIN_CLI_PATH, "listening-copy", (dir / "take.wav").string(), out.string()});
  EXPECT_EQ(refused.exit_code, 1);
  // The refusal is printed on standard output with a line end, and exit code 1 tells it from a
  // copy that was made.
  EXPECT_EQ(refused.out,
            "Couldn't make a listening copy of take.wav: 50000 Hz isn't a sample rate a share link can play. Bounce "
            "it at 44.1 or 48 kHz and try again\n");
}

// Every real audio file: a copy that decodes, or one of the sentences, never a crash.
TEST_F(ListeningCopy, EveryRealAudioFileGivesACopyOrASentence) {
  SKIP_WITHOUT_REAL_TESTDATA();
  const std::vector<std::string> extensions = {".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac",
                                               ".mp3", ".m4a",  ".aac", ".ogg"};
  size_t made = 0, refused = 0;
  for (const auto& item : fs::recursive_directory_iterator(test::real_testdata())) {
    std::string extension = item.path().extension().string();
    // Lowered so that names such as MIX.WAV are tried too.
    std::ranges::transform(extension, extension.begin(), ::tolower);
    if (!item.is_regular_file() || std::ranges::find(extensions, extension) == extensions.end()) continue;
    SCOPED_TRACE(item.path());
    auto copy = encode_stream_mp3(item.path(), out);
    if (copy) {
      ++made;
      const Probe p = probe(out);
      EXPECT_EQ(p.codec, "mp3");
      EXPECT_GT(p.frames, 0u);
    } else {
      ++refused;
      const std::string name = item.path().filename().string();
      // Only these two openings count as a proper refusal; a failure to open or to create a file
      // fails the test.
      EXPECT_TRUE(copy.error().starts_with("Couldn't read " + name + " as audio: ") ||
                  copy.error().starts_with("Couldn't make a listening copy of " + name + ": "))
          << copy.error();
    }
  }
  // Refusals alone would satisfy the loop, so a fair number of copies must have been made.
  EXPECT_GT(made, 20u);
  std::cout << made << " copies, " << refused << " refusals\n";
}

TEST(AiffSampleFrames, ReadsTheDeclaredCountAndSurvivesCutAndFlippedHeaders) {
  TempDir dir;
  std::string file = aiff_bytes(2, 1234, 10);
  // A chunk before COMM with an odd size and its pad byte.
  file.insert(12, std::string("APPL\0\0\0\x03xyz\0", 12));
  // The inserted chunk is 12 bytes: name, size 3, three data bytes and a pad. A reader that
  // skipped only 3 bytes would miss COMM by one.
  write_file(dir / "a.aif", file);
  // Only 10 frames are held, so 1234 can come from COMM alone.
  EXPECT_EQ(aiff_sample_frames(dir / "a.aif"), 1234u);

  struct Case {
    std::string bytes;
    std::string error;
  };
  // AIFC passes as a form type and fails only for want of a COMM chunk. The last case cuts after
  // the 12-byte FORM header, the 12-byte extra chunk, the 8-byte COMM header and 3 of its 18
  // bytes.
  for (const auto& c : std::vector<Case>{{"FORM\0\0\0\0AIFX", "not an AIFF file"},
                                         {"FORM", "not an AIFF file"},
                                         {std::string("FORM\0\0\0\4AIFC", 12), "no COMM chunk"},
                                         {file.substr(0, 12 + 12 + 8 + 3), "COMM chunk is cut short"}}) {
    write_file(dir / "b.aif", c.bytes);
    EXPECT_EQ(aiff_sample_frames(dir / "b.aif").error(), c.error);
  }

  // Seeded mutations of the chunk headers: the reader and the whole copy answer, never crash.
  std::mt19937 random(20261213);
  // Starting points within the first 52 bytes, which reach from FORM through the extra chunk and
  // COMM to the start of SSND; up to 3 is added to each below.
  const std::vector<size_t> header_bytes = {0, 4, 8, 12, 16, 20, 24, 28, 30, 32, 36, 40, 44, 48};
  for (int round = 0; round < 200; ++round) {
    std::string mutated = file;
    // Odd rounds flip a single bit three times; even rounds cut the file to a random shorter
    // length, which may be zero.
    if (round % 2) {
      for (int flips = 0; flips < 3; ++flips) {
        const size_t at = header_bytes[random() % header_bytes.size()] + random() % 4;
        if (at < mutated.size()) mutated[at] = static_cast<char>(mutated[at] ^ (1 << (random() % 8)));
      }
    } else {
      mutated.resize(random() % mutated.size());
    }
    write_file(dir / "m.aif", mutated);
    auto frames = aiff_sample_frames(dir / "m.aif");
    auto copy = encode_stream_mp3(dir / "m.aif", dir / "m.mp3");
    // Some mutations leave a file that can still be copied, so success is allowed and only the
    // wording of a failure is checked.
    if (!copy) {
      EXPECT_TRUE(copy.error().starts_with("Couldn't read m.aif as audio: ") ||
                  copy.error().starts_with("Couldn't make a listening copy of m.aif: "))
          << copy.error();
    }
  }
}

// ---- The decimator --------------------------------------------------------------------------

TEST(Decimator, GivesCeilingOfLengthOverFactorFrames) {
  for (size_t factor : {2u, 4u})
    for (size_t channels : {1u, 2u})
      for (size_t frames : {1u, 2u, 3u, 5u, 257u, 1000u, 4097u}) {
        SCOPED_TRACE(testing::Message() << factor << "x " << channels << " ch " << frames << " frames");
        Decimator decimator(factor, channels);
        std::vector<float> in(frames * channels, 0.25f), out;
        // In uneven pieces, as decoded buffers arrive.
        size_t at = 0;
        // Pieces of 1, 4, 13, 40 and so on frames; multiplying by channels keeps each push to
        // whole frames.
        for (size_t piece = 1; at < in.size(); piece = piece * 3 + 1) {
          const size_t take = std::min(piece * channels, in.size() - at);
          decimator.push(std::span(in).subspan(at, take), out);
          at += take;
        }
        // Needed before counting: it brings out the last frames, for which the filter was still
        // waiting for input.
        decimator.finish(out);
        // Rounded up, then counted in samples: 257 frames at factor 2 give 129, and 4097 at factor
        // 4 give 1025, each times the channels.
        EXPECT_EQ(out.size(), (frames + factor - 1) / factor * channels);
      }
}

TEST(Decimator, UnitStepSettlesToOneAndTapsMatchAnIndependentComputation) {
  for (size_t factor : {2u, 4u}) {
    SCOPED_TRACE(factor);
    Decimator decimator(factor, 2);
    std::vector<float> out;
    decimator.push(std::vector<float>(2 * 4096, 1.0f), out);
    ASSERT_GT(out.size(), 200u);
    // The filter reaches back 64 * factor input frames, which is 64 output frames or 128 stereo
    // samples. From sample 200 on it sees nothing but ones, so the output is the sum of the taps.
    for (size_t i = 200; i < out.size(); ++i) ASSERT_NEAR(out[i], 1.0f, 1e-5f) << i;
    // The first kept frame sits on the step's edge: half the taps and the centre one see it.
    EXPECT_NEAR(out[0], 0.5f + decimator.taps()[64 * factor] / 2, 1e-4f);

    // 257 taps for factor 2 and 513 for factor 4. The number is odd, so there is a centre tap, at
    // 64 * factor.
    const size_t count = 128 * factor + 1;
    ASSERT_EQ(decimator.taps().size(), count);
    std::vector<long double> reference(count);
    long double sum = 0;
    for (size_t i = 0; i < count; ++i) {
      const long double m = static_cast<long double>(i) - 64.0L * factor;
      // The cutoff as a share of the input rate, a little under half the output rate: from 96 kHz
      // by 2 it is 0.23 * 96000 = 22080 Hz, below the 24 kHz limit of the result.
      const long double fc = 0.46L / factor;
      const long double pi = std::numbers::pi_v<long double>;
      // An ideal low-pass; at the centre the quotient would be 0 / 0, so its limit 2 * fc is used.
      const long double h = m == 0 ? 2 * fc : std::sin(2 * pi * fc * m) / (pi * m);
      const long double x = static_cast<long double>(i) / (count - 1);
      // The Blackman window, which fades the taps to zero at both ends: 0.42 - 0.5 + 0.08 = 0.
      reference[i] = h * (0.42L - 0.5L * std::cos(2 * pi * x) + 0.08L * std::cos(4 * pi * x));
      sum += reference[i];
    }
    // Divided by the sum so that the taps add up to 1 and a constant signal keeps its level, as
    // the step above shows.
    for (size_t i = 0; i < count; ++i)
      EXPECT_NEAR(decimator.taps()[i], static_cast<float>(reference[i] / sum), 1e-7f) << i;
  }
}

}  // namespace
}  // namespace tavrin::release_package
