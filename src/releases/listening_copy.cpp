/*
 * Decodes a mix with FFmpeg and encodes it as a 320 kbit/s MP3. The outer function opens the
 * container over the mix's own descriptor, picks a track and feeds its packets to the decoder;
 * drain hands decoded frames to ListeningCopy, which converts them to floats, lowers high sample
 * rates through the Decimator and passes them to Mp3Output. The first frame with samples fixes the
 * channel count and starts the encoder. After the last packet the stages are flushed in the same
 * order: decoder, decimator, encoder.
 */
#include "releases/listening_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <lame/lame.h>

#include "core/command_error.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "releases/aiff_frames.hpp"
#include "releases/audio_source.hpp"
#include "releases/decimator.hpp"
#include "releases/ffmpeg_api.hpp"

namespace tavrin::release_package {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<void, std::string>;

constexpr int READ_BUFFER_BYTES = 64 * 1024;
constexpr int MP3_KBPS = 320;
// Encoding in pieces bounds the MP3 buffer: 8192 frames need 8192 × 5 / 4 + 7200 = 17440 bytes.
constexpr std::size_t ENCODE_CHUNK_FRAMES = 8192;

// Called only once ffmpeg_api() has loaded.
const FfmpegApi& av() { return **ffmpeg_api(); }

std::string av_message(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(error, text, sizeof text);
  return text;
}

// A path ending in a slash has no last part, so the whole path is shown.
std::string display_name(const fs::path& source) {
  const fs::path name = source.filename();
  return name.empty() ? utf8::path_text(source) : utf8::lossy(name.native());
}

// Mix.AIFF gives aiff. A name without a dot, or with its only dot in front as in .wav, gives an
// empty string. Only ASCII letters are lowered, so the locale plays no part.
std::string lower_extension(const fs::path& source) {
  const std::string name = source.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// The decimation factor of a sample rate a share link can play, or nothing.
std::optional<int> decimation_factor(int rate) {
  // Dividing by the factor brings high rates down to 44.1 or 48 kHz: 176400 / 4 = 44100. Lower
  // rates pass unchanged, and a rate not listed is refused by take.
  switch (rate) {
    case 8000: case 11025: case 12000: case 16000: case 22050: case 24000: case 32000: case 44100: case 48000:
      return 1;
    case 88200: case 96000: return 2;
    case 176400: case 192000: return 4;
    default: return std::nullopt;
  }
}

// ---- FFmpeg reading from our own descriptor ------------------------------------------------

int read_source(void* opaque, uint8_t* buffer, int size) {
  // The opaque pointer is the address of the fd variable in encode_stream_mp3, which has to
  // outlive the AVIOContext.
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    // FFmpeg expects the end of the data as this code, not as a read of 0 bytes.
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seek_source(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // With this flag FFmpeg asks for the file's size, and the position must not move.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is FFmpeg's own flag and would make whence invalid for lseek.
  off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// FFmpeg may swap the buffer for another while probing, so the context's current one is freed, not
// the pointer first allocated. Freeing the context does not free the buffer, and the buffer has to
// go first because it is reached through the context.
struct IoFree {
  void operator()(AVIOContext* io) const {
    av().av_freep(&io->buffer);
    av().avio_context_free(&io);
  }
};
// Closing leaves a caller-supplied pb alone, so the AVIOContext is freed separately by IoFree.
struct FormatFree {
  void operator()(AVFormatContext* format) const { av().avformat_close_input(&format); }
};
struct CodecFree {
  void operator()(AVCodecContext* codec) const { av().avcodec_free_context(&codec); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av().av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av().av_frame_free(&frame); }
};
struct LameFree {
  void operator()(lame_global_flags* lame) const { lame_close(lame); }
};

// Interleaved floats from any sample format: signed integers divided by 2^(bits−1), unsigned
// ones first shifted by half their range.
template <class T>
float to_float(T value) {
  // For example, 16-bit -32768 becomes -1 and 16384 becomes 0.5; 8-bit 128 becomes 0. The division
  // is done in double so that 32-bit and 64-bit integers are rounded to float late.
  if constexpr (std::is_same_v<T, float>) return value;
  else if constexpr (std::is_same_v<T, double>) return static_cast<float>(value);
  else if constexpr (std::is_same_v<T, uint8_t>) return static_cast<float>(int(value) - 128) / 128.0f;
  else return static_cast<float>(static_cast<double>(value) / static_cast<double>(uint64_t(1) << (sizeof(T) * 8 - 1)));
}

template <class T>
void convert_as(const AVFrame& frame, std::size_t frames, std::size_t channels, bool planar, float* out) {
  // Planar frames hold one array per channel, packed frames one array for all. In packed stereo
  // the right sample of frame 3 is at 1 + 3 × 2 = 7. The output is interleaved in both cases.
  for (std::size_t channel = 0; channel < channels; ++channel) {
    const T* samples = reinterpret_cast<const T*>(frame.extended_data[planar ? channel : 0]);
    const std::size_t step = planar ? 1 : channels;
    const std::size_t first = planar ? 0 : channel;
    for (std::size_t i = 0; i < frames; ++i) out[i * channels + channel] = to_float(samples[first + i * step]);
  }
}

bool convert(const AVFrame& frame, std::size_t frames, std::size_t channels, float* out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av().av_sample_fmt_is_planar(format);
  // Mapping to the packed name lets one case serve both layouts. A format outside the list returns
  // false, which take reports as unreadable.
  switch (av().av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: convert_as<uint8_t>(frame, frames, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S16: convert_as<int16_t>(frame, frames, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S32: convert_as<int32_t>(frame, frames, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S64: convert_as<int64_t>(frame, frames, channels, planar, out); return true;
    case AV_SAMPLE_FMT_FLT: convert_as<float>(frame, frames, channels, planar, out); return true;
    case AV_SAMPLE_FMT_DBL: convert_as<double>(frame, frames, channels, planar, out); return true;
    default: return false;
  }
}

// ---- The MP3 side -------------------------------------------------------------------------

class Mp3Output {
 public:
  // The descriptor is borrowed: the caller closes it, and it must stay open until finish returns.
  Mp3Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // Has to succeed before encode, which divides by channels_ and uses the encoder made here. Input
  // and output rates are set equal so that LAME does no resampling; the Decimator has done that
  // already.
  Result start(int channels, int rate) {
    lame_.reset(lame_init());
    if (!lame_) return fail("the MP3 encoder could not start");
    channels_ = channels;
    lame_set_num_channels(lame_.get(), channels);
    lame_set_in_samplerate(lame_.get(), rate);
    lame_set_out_samplerate(lame_.get(), rate);
    if (channels == 1) lame_set_mode(lame_.get(), MONO);
    // With variable bit rate off, the rate set next holds for the whole stream.
    lame_set_VBR(lame_.get(), vbr_off);
    lame_set_brate(lame_.get(), MP3_KBPS);
    if (lame_init_params(lame_.get()) < 0) return fail("the MP3 encoder refused its settings");
    return {};
  }

  // Samples limited to ±1 and encoded; finished frames go to the file at once.
  Result encode(std::span<float> samples) {
    // Float sources and the filter's overshoot can go past full scale. The limit is applied in
    // place, so the caller's buffer changes.
    for (float& sample : samples) sample = std::clamp(sample, -1.0f, 1.0f);
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels_);
    // 20000 frames go in as 8192, 8192 and 3616.
    for (std::size_t done = 0; done < frames; done += ENCODE_CHUNK_FRAMES) {
      const std::size_t count = std::min(ENCODE_CHUNK_FRAMES, frames - done);
      reserve(count);
      const float* pcm = samples.data() + done * static_cast<std::size_t>(channels_);
      const int n = static_cast<int>(count);
      const int size = static_cast<int>(mp3_.size());
      // The call for separate channels wants a left and a right pointer; mono passes the same
      // samples for both.
      int bytes = channels_ == 1
                      ? lame_encode_buffer_ieee_float(lame_.get(), pcm, pcm, n, mp3_.data(), size)
                      : lame_encode_buffer_interleaved_ieee_float(lame_.get(), pcm, n, mp3_.data(), size);
      if (bytes < 0) return fail(fmt::format("the MP3 encoder failed (code {})", bytes));
      if (auto written = append(static_cast<std::size_t>(bytes)); !written) return written;
    }
    return {};
  }

  // The last frames, the Info frame with the final counts written over the stream's start (so
  // players trim the encoder's delay and padding), then the data synced.
  Result finish() {
    if (lame_) {
      // The flush takes no new samples but still needs the fixed 7200 bytes of room.
      reserve(0);
      int bytes = lame_encode_flush(lame_.get(), mp3_.data(), static_cast<int>(mp3_.size()));
      if (bytes < 0) return fail(fmt::format("the MP3 encoder failed (code {})", bytes));
      if (auto written = append(static_cast<std::size_t>(bytes)); !written) return written;
      std::vector<unsigned char> tag(8192);
      // If the tag does not fit, LAME returns the size it needs and writes nothing, hence the
      // upper bound in the check below.
      const std::size_t tag_bytes = lame_get_lametag_frame(lame_.get(), tag.data(), tag.size());
      if (tag_bytes > 0 && tag_bytes <= tag.size())
        if (auto written = write_at(tag.data(), tag_bytes, 0); !written) return written;
    }
    // Some write errors only show up when data reaches the disk, so success is reported after the
    // sync.
    if (::fdatasync(fd_) != 0) return fail(os_error_text(errno));
    return {};
  }

 private:
  std::unexpected<std::string> fail(std::string_view detail) const {
    return std::unexpected(fmt::format("Couldn't make a listening copy of {}: {}", name_, detail));
  }
  void reserve(std::size_t frames) {
    // LAME's own bound for one call's output: 1.25 × samples + 7200 bytes.
    const std::size_t needed = frames * 5 / 4 + 7200;
    if (mp3_.size() < needed) mp3_.resize(needed);
  }
  // A negative offset appends at the descriptor's position; otherwise pwrite puts the bytes at the
  // offset and leaves that position alone. The loop carries on after a partial write, and an
  // interrupted one is tried again.
  Result write_at(const unsigned char* data, std::size_t size, off_t offset) {
    while (size > 0) {
      ssize_t n = offset < 0 ? ::write(fd_, data, size) : ::pwrite(fd_, data, size, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      if (offset >= 0) offset += n;
    }
    return {};
  }
  Result append(std::size_t bytes) { return write_at(mp3_.data(), bytes, -1); }

  int fd_;
  std::string name_;
  int channels_ = 0;
  std::unique_ptr<lame_global_flags, LameFree> lame_;
  std::vector<unsigned char> mp3_;
};

// ---- One call ------------------------------------------------------------------------------

class ListeningCopy {
 public:
  // mp3_ copies the name from the member, since the parameter has been moved from by then. This
  // relies on name_ being declared before mp3_.
  ListeningCopy(std::string name, std::optional<uint64_t> expected, int output_fd)
      : name_(std::move(name)), expected_(expected), mp3_(output_fd, name_) {}

  // Used when the source itself cannot be decoded or does not hold what it declares; refused is
  // for audio that decodes but has a format share links do not play.
  std::unexpected<std::string> unreadable(std::string_view detail) const {
    return std::unexpected(fmt::format("Couldn't read {} as audio: {}", name_, detail));
  }
  std::unexpected<std::string> refused(std::string_view detail) const {
    return std::unexpected(fmt::format("Couldn't make a listening copy of {}: {}", name_, detail));
  }

  // Whether a decoder failure drops the packet: only where no declared frame count is checked.
  bool skips_damage(int error) const { return error == AVERROR_INVALIDDATA && !expected_; }

  // Takes one decoded frame through conversion, decimation and encoding. The caller keeps the
  // frame and may release it as soon as this returns. An empty frame is passed over before it can
  // set the channel count.
  Result take(const AVFrame& frame) {
    if (frame.nb_samples <= 0) return {};
    const int channels = frame.ch_layout.nb_channels;
    if (channels_ == 0) {
      if (channels != 1 && channels != 2)
        return refused(fmt::format(
            "it has {} channels. Share links play mono or stereo, so bounce it as stereo and try again", channels));
      auto factor = decimation_factor(frame.sample_rate);
      if (!factor)
        return refused(fmt::format(
            "{} Hz isn't a sample rate a share link can play. Bounce it at 44.1 or 48 kHz and try again",
            frame.sample_rate));
      // Set once both checks have passed; a value other than 0 marks the format as settled for the
      // frames that follow.
      channels_ = channels;
      if (*factor > 1) decimator_.emplace(static_cast<std::size_t>(*factor), static_cast<std::size_t>(channels));
      if (auto started = mp3_.start(channels, frame.sample_rate / *factor); !started) return started;
    } else if (channels != channels_) {
      return unreadable("the channel count changes partway through");
    }

    uint64_t frames = static_cast<uint64_t>(frame.nb_samples);
    // Frames past the declared count are dropped. With 1000 declared and 900 used, a frame of 256
    // gives 100 and the next gives 0. Comparing before subtracting keeps the unsigned difference
    // from wrapping.
    if (expected_) frames = std::min(frames, *expected_ > used_ ? *expected_ - used_ : 0);
    used_ += frames;
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
    // The buffer only grows, so it can be longer than this frame; the span below is cut to count.
    if (samples_.size() < count) samples_.resize(count);
    if (!convert(frame, static_cast<std::size_t>(frames), static_cast<std::size_t>(channels_), samples_.data()))
      return unreadable("the decoder gave samples of an unknown format");
    std::span<float> ready(samples_.data(), count);
    if (decimator_) {
      // push appends to its output, so the last frame's result is cleared first. The capacity is
      // kept for reuse.
      decimated_.clear();
      decimator_->push(ready, decimated_);
      ready = decimated_;
    }
    return mp3_.encode(ready);
  }

  Result finish() {
    // No frame with samples arrived, so the encoder was not started either.
    if (channels_ == 0) return unreadable("the file has no audio");
    // Together with the limit in take, this means a file with a declared count yields exactly that
    // many source frames or fails.
    if (expected_ && used_ < *expected_)
      return unreadable(
          fmt::format("the file ends early ({} of {} sample frames); it may be truncated", used_, *expected_));
    // The filter's tail is audio too, so it has to reach the encoder before the encoder is
    // flushed.
    if (decimator_) {
      decimated_.clear();
      decimator_->finish(decimated_);
      if (auto encoded = mp3_.encode(decimated_); !encoded) return encoded;
    }
    return mp3_.finish();
  }

 private:
  std::string name_;
  std::optional<uint64_t> expected_;
  Mp3Output mp3_;
  int channels_ = 0;
  uint64_t used_ = 0;
  std::optional<Decimator> decimator_;
  std::vector<float> samples_;
  std::vector<float> decimated_;
};

// Every frame the decoder has ready after one packet (or after the final flush).
Result drain(AVCodecContext& codec, AVFrame& frame, ListeningCopy& copy) {
  // Ends when the decoder wants another packet (EAGAIN) or is fully flushed (EOF); neither is an
  // error. One packet may give no frame or several.
  for (;;) {
    int received = av().avcodec_receive_frame(&codec, &frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
    if (received < 0) {
      if (copy.skips_damage(received)) continue;
      return copy.unreadable(av_message(received));
    }
    auto taken = copy.take(frame);
    // Released before the result is looked at, so the shared frame is empty again on both paths.
    av().av_frame_unref(&frame);
    if (!taken) return taken;
  }
}

}  // namespace

// Opens the source by path and runs the other overload on it; the descriptor closes when the
// OpenedSource goes. A refusal's text already names the file, while a system error gets the name
// added here.
Result encode_stream_mp3(const fs::path& source, const fs::path& output, const std::function<bool()>& stop) {
  auto file = releases::open_audio_source(source.string());
  if (!file) {
    const std::string name = display_name(source);
    const std::string reason = releases::source_failure_text(file.error(), name);
    if (file.error().reason != releases::RefusedSource::System) return std::unexpected(reason);
    return std::unexpected(fmt::format("Failed to open {}: {}", name, reason));
  }
  return encode_stream_mp3(releases::OpenedSource{source, std::make_shared<const regular_file::OpenFile>(std::move(*file))}, output, stop);
}

Result encode_stream_mp3(const releases::OpenedSource& mix, const fs::path& output,
                         const std::function<bool()>& stop) {
  const fs::path& source = mix.path;
  const std::string name = display_name(source);
  auto unreadable = [&](std::string_view detail) {
    return std::unexpected(fmt::format("Couldn't read {} as audio: {}", name, detail));
  };

  if (auto loaded = ffmpeg_api(); !loaded) return unreadable(loaded.error());
  int fd = mix.fd();
  // The descriptor may have been read before, and read_source works from its current position, so
  // the offset is reset first. Readers sharing one descriptor move the same offset and therefore
  // have to take turns.
  if (::lseek(fd, 0, SEEK_SET) != 0) return unreadable(os_error_text(errno));
  auto* buffer = static_cast<unsigned char*>(av().av_malloc(READ_BUFFER_BYTES));
  if (!buffer) return unreadable(av_message(AVERROR(ENOMEM)));
  std::unique_ptr<AVIOContext, IoFree> io(
      av().avio_alloc_context(buffer, READ_BUFFER_BYTES, 0, &fd, read_source, nullptr, seek_source));
  // Without a context IoFree does not run, so the buffer is still ours to free.
  if (!io) {
    av().av_free(buffer);
    return unreadable(av_message(AVERROR(ENOMEM)));
  }
  AVFormatContext* opened = av().avformat_alloc_context();
  if (!opened) return unreadable(av_message(AVERROR(ENOMEM)));
  // With pb set before opening, FFmpeg reads through our callbacks and does not open the hint name
  // as a file. io is declared before format and so is destroyed after it.
  opened->pb = io.get();
  // The extension is the container hint, as the probe reads it from the name.
  const std::string hint = "source." + lower_extension(source);
  // On failure avformat_open_input frees the context itself, so the owning pointer is made only
  // after success.
  if (int error = av().avformat_open_input(&opened, hint.c_str(), nullptr, nullptr); error < 0)
    return unreadable(av_message(error));
  std::unique_ptr<AVFormatContext, FormatFree> format(opened);

  int track = -1;
  const AVCodec* decoder = nullptr;
  for (unsigned i = 0; i < format->nb_streams && track < 0; ++i) {
    const AVCodecParameters* parameters = format->streams[i]->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO || parameters->codec_id == AV_CODEC_ID_NONE) continue;
    // Takes the first audio stream that has a decoder. track is set together with decoder, so a
    // track of 0 or more means decoder is not null.
    if ((decoder = av().avcodec_find_decoder(parameters->codec_id))) track = static_cast<int>(i);
  }
  if (track < 0) return unreadable("no audio track");

  std::optional<uint64_t> expected;
  // For these two extensions the declared count is enforced, which also turns off the skipping of
  // damaged packets. The count is read with pread, so FFmpeg's place in the file is kept.
  if (const std::string extension = lower_extension(source); extension == "aif" || extension == "aiff") {
    auto frames = aiff_sample_frames(mix.fd());
    if (!frames) return unreadable(frames.error());
    expected = *frames;
  }

  std::unique_ptr<AVCodecContext, CodecFree> codec(av().avcodec_alloc_context3(decoder));
  if (!codec) return unreadable(av_message(AVERROR(ENOMEM)));
  if (int error = av().avcodec_parameters_to_context(codec.get(), format->streams[track]->codecpar); error < 0)
    return unreadable(av_message(error));
  if (int error = av().avcodec_open2(codec.get(), decoder, nullptr); error < 0) return unreadable(av_message(error));

  // Created only after the source has opened and its decoder is ready, so an earlier failure
  // leaves an existing output untouched. A failure or stop from here on leaves what was written so
  // far.
  regular_file::OpenFile out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0)
    return std::unexpected(fmt::format("Couldn't make a listening copy of {}: couldn't create the file: {}", name,
                                       os_error_text(errno)));

  ListeningCopy copy(name, expected, out.get());
  std::unique_ptr<AVPacket, PacketFree> packet(av().av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av().av_frame_alloc());
  if (!packet || !frame) return unreadable(av_message(AVERROR(ENOMEM)));
  for (;;) {
    // Asked once before each packet is read, so a stop takes effect between packets. An empty
    // function means the encoding runs to its end.
    if (stop && stop()) return std::unexpected(std::string(ENCODING_STOPPED));
    int read = av().av_read_frame(format.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return unreadable(av_message(read));
    if (packet->stream_index != track) {
      av().av_packet_unref(packet.get());
      continue;
    }
    int sent = av().avcodec_send_packet(codec.get(), packet.get());
    // The decoder keeps its own reference to what it needs, so the packet can be released whether
    // or not the send succeeded.
    av().av_packet_unref(packet.get());
    if (sent < 0 && !copy.skips_damage(sent)) return unreadable(av_message(sent));
    // Emptying the decoder after each packet leaves it ready to accept the next.
    if (auto drained = drain(*codec, *frame, copy); !drained) return drained;
  }
  // Decoders that hold frames back give them up at the end.
  if (int sent = av().avcodec_send_packet(codec.get(), nullptr); sent < 0 && sent != AVERROR_EOF)
    return unreadable(av_message(sent));
  // The null packet put the decoder in its flushing state, so this drain runs until EOF.
  if (auto drained = drain(*codec, *frame, copy); !drained) return drained;
  return copy.finish();
}

}  // namespace tavrin::release_package
