#include "sets/gzip_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "core/command_error.hpp"
#include "core/regular_file.hpp"
#include "sets/xml_nesting.hpp"

namespace tavrin::als {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Inflater {
  z_stream zs{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

// Sets inflate to about 8 to 40 times their file size. A size field claiming more than this is
// not believed (deflate alone would allow 1032 times: half a gigabyte held for a small file).
constexpr size_t MAX_BELIEVED_RATIO = 64;
// Sets up to this file size are read whole and inflated in one call by libdeflate into a buffer
// of the size the gzip trailer states; anything that call cannot settle takes the zlib stream.
constexpr size_t WHOLE_FILE_MAX = 64 << 20;

struct FileFacts {
  size_t size = 0;                        // 0 when unknown (not a regular file)
  std::optional<size_t> trailer_length;   // the gzip trailer's length field; may lie
};

FileFacts file_facts(int fd) {
  FileFacts facts;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return facts;
  facts.size = static_cast<size_t>(st.st_size);
  unsigned char tail[4];
  if (st.st_size >= 18 && ::pread(fd, tail, 4, st.st_size - 4) == 4)
    facts.trailer_length = size_t(tail[0]) | size_t(tail[1]) << 8 | size_t(tail[2]) << 16 | size_t(tail[3]) << 24;
  return facts;
}

std::string data_error(const z_stream& zs) { return zs.msg ? zs.msg : "corrupt deflate data"; }

// Live saves every set gzip-compressed; anything else was put in its place by hand or by a tool.
std::optional<std::string> not_gzip_text(std::string_view head) {
  if (head.empty() || (head[0] == '\x1f' && (head.size() < 2 || head[1] == '\x8b'))) return std::nullopt;
  if (head.starts_with("version https://git-lfs.github.com/spec/"))
    return "not a saved Live Set but a Git LFS pointer; fetch the real file with git lfs pull";
  return "not a saved Live Set (Live saves sets gzip-compressed, and this file is not)";
}

// A buffer of `size` bytes whose contents are left for the decoder to write: pages it never
// writes are never touched, so a size field that overstates costs no memory.
// The operation returns the size asked for: g++ 12's library hands it the buffer's capacity, which
// for a small string is larger, and would keep bytes nobody wrote.
// `spare` more bytes of capacity are reserved behind it, just as untouched.
std::string unwritten(size_t size, size_t spare = 0) {
  std::string out;
  if (spare > 0) out.reserve(size + spare);
  out.resize_and_overwrite(size, [size](char*, size_t) { return size; });
  return out;
}

// The capacity left behind a text of `size` bytes for repairing it in place.
size_t spare_for(size_t size, const InflateLimits& limits) { return std::min(limits.repair_room, 2 * size); }

bool read_whole(int fd, std::string& into) {
  size_t got = 0;
  while (got < into.size()) {
    ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The common case: a whole set whose trailer states its inflated size. The size field is taken
// only when it is consistent with the data (a gzip file, a size a set of that file size can have,
// within the cap); libdeflate then checks it and the CRC-32 against what it inflated. Anything
// else (no trailer, a size field that lies, bytes after the member, damage, plain text) gives no
// value and is left to the stream, which also words the failure.
// The file and the text are held together only when both fit the room beside each other.
std::optional<SetText> inflate_sized(int fd, const FileFacts& file, const InflateLimits& limits, InflateRoom& room) {
  if (file.size < 18 || file.size > WHOLE_FILE_MAX || !file.trailer_length) return std::nullopt;
  const size_t stated = *file.trailer_length;
  if (stated > limits.max_bytes || stated > file.size * MAX_BELIEVED_RATIO) return std::nullopt;
  const size_t kept = stated + limits.beside_text;
  if (kept + file.size > room.total()) return std::nullopt;
  auto share = room.take(kept + file.size);
  std::string in = unwritten(file.size);
  if (!read_whole(fd, in) || in[0] != '\x1f' || in[1] != '\x8b') return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decoder(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!decoder) return std::nullopt;
  std::string out = unwritten(stated, spare_for(stated, limits));
  size_t produced = 0;
  if (libdeflate_gzip_decompress(decoder.get(), in.data(), in.size(), out.data(), out.size(), &produced) !=
          LIBDEFLATE_SUCCESS ||
      produced != stated)
    return std::nullopt;
  in = std::string();
  share.keep_only(kept);
  return SetText(std::move(out), std::move(share));
}

// Everything the one-call path leaves: the first gzip member read from `fd`, whose inflated size
// is not known (or not believed) until the stream has been inflated.
class StreamInflater {
 public:
  StreamInflater(int fd, const InflateLimits& limits, InflateRoom& room)
      : fd_(fd), limits_(limits), room_(room), input_(new unsigned char[limits.input_buffer]),
        scratch_(new char[SCRATCH]) {}

  std::expected<SetText, InflateFailure> run() {
    using Kind = InflateFailure::Kind;
    if (inflateInit2(&inflater_.zs, 16 + MAX_WBITS) != Z_OK)
      return std::unexpected(InflateFailure{Kind::Read, "cannot start the gzip decoder"});
    inflater_.ready = true;
    if (auto fed = feed(); !fed) return std::unexpected(fed.error());
    std::string_view head(reinterpret_cast<const char*>(input_.get()), inflater_.zs.avail_in);
    if (auto text = not_gzip_text(head)) return std::unexpected(InflateFailure{Kind::Read, *text});

    // Two passes: the first only measures (and watches the nesting) through a small scratch
    // buffer, so a bomb or a deep file is refused having held nothing; the second inflates into
    // one buffer of exactly the measured size, never grown or copied.
    auto measured = measure();
    if (!measured) return std::unexpected(measured.error());
    if (auto rewound = rewind(); !rewound) return std::unexpected(rewound.error());
    auto share = room_.take(*measured + limits_.beside_text);
    std::string out = unwritten(*measured, spare_for(*measured, limits_));
    auto stepped = step(reinterpret_cast<unsigned char*>(out.data()), out.size());
    if (!stepped) return std::unexpected(stepped.error());
    const size_t written = written_since(out.data());
    if (*stepped == Step::More) {
      auto probe = step(reinterpret_cast<unsigned char*>(scratch_.get()), 1);
      if (!probe) return std::unexpected(probe.error());
      if (*probe == Step::End && written_since(scratch_.get()) == 0) return SetText(std::move(out), std::move(share));
    } else if (written == out.size()) {
      return SetText(std::move(out), std::move(share));
    }
    return std::unexpected(InflateFailure{Kind::Read, "the file changed while it was read; try again"});
  }

 private:
  enum class Step { More, End };

  // The inflated size, at most the cap, with the nesting watched on the way.
  std::expected<size_t, InflateFailure> measure() {
    using Kind = InflateFailure::Kind;
    NestingWatch nesting;
    size_t total = 0;
    for (;;) {
      auto stepped = step(reinterpret_cast<unsigned char*>(scratch_.get()), SCRATCH);
      if (!stepped) return std::unexpected(stepped.error());
      const size_t written = written_since(scratch_.get());
      total += written;
      if (total > limits_.max_bytes) return std::unexpected(InflateFailure{Kind::TooLarge, {}});
      if (!nesting.feed({scratch_.get(), written})) return std::unexpected(InflateFailure{Kind::TooDeep, {}});
      if (*stepped == Step::End) return total;
    }
  }

  std::expected<void, InflateFailure> rewind() {
    if (::lseek(fd_, 0, SEEK_SET) != 0 || inflateReset(&inflater_.zs) != Z_OK)
      return std::unexpected(InflateFailure{InflateFailure::Kind::Read, os_error_text(errno)});
    inflater_.zs.avail_in = 0;
    eof_ = false;
    return {};
  }

  size_t written_since(const char* start) const {
    return static_cast<size_t>(reinterpret_cast<const char*>(inflater_.zs.next_out) - start);
  }

  // Reads the next piece of the file when the decoder has used up its input.
  std::expected<void, InflateFailure> feed() {
    z_stream& zs = inflater_.zs;
    if (zs.avail_in > 0 || eof_) return {};
    ssize_t n;
    do {
      n = ::read(fd_, input_.get(), limits_.input_buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(InflateFailure{InflateFailure::Kind::Read, os_error_text(errno)});
    if (n == 0) eof_ = true;
    zs.next_in = input_.get();
    zs.avail_in = static_cast<uInt>(n);
    return {};
  }

  // Inflates into `out` until it is full or the member ends, reading input as needed. `room`
  // never exceeds the cap, so it fits the decoder's 32-bit counter.
  std::expected<Step, InflateFailure> step(unsigned char* out, size_t room) {
    using Kind = InflateFailure::Kind;
    z_stream& zs = inflater_.zs;
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(room);
    for (;;) {
      if (auto fed = feed(); !fed) return std::unexpected(fed.error());
      uInt before = zs.avail_out;
      int ret = inflate(&zs, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) return Step::End;
      if (ret == Z_MEM_ERROR) return std::unexpected(InflateFailure{Kind::Read, "out of memory while decompressing"});
      if (ret != Z_OK && ret != Z_BUF_ERROR) return std::unexpected(InflateFailure{Kind::Damaged, data_error(zs)});
      if (zs.avail_out == 0) return Step::More;
      bool stalled = zs.avail_out == before && zs.avail_in == 0;
      if (stalled && eof_) return std::unexpected(InflateFailure{Kind::CutShort, "unexpected end of file"});
    }
  }

  static constexpr size_t SCRATCH = 64 << 10;

  int fd_;
  const InflateLimits& limits_;
  InflateRoom& room_;
  std::unique_ptr<unsigned char[]> input_;
  std::unique_ptr<char[]> scratch_;
  Inflater inflater_;
  bool eof_ = false;
};

}  // namespace

std::expected<SetText, InflateFailure> inflate_gzip_file(const std::filesystem::path& path,
                                                        const InflateLimits& limits) {
  using Kind = InflateFailure::Kind;
  auto opened = regular_file::open_for_reading(path);
  if (!opened) return std::unexpected(InflateFailure{Kind::Open, opened.error().text});
  Fd file;
  file.fd = opened->release();
  const FileFacts facts = file_facts(file.fd);
  InflateRoom& room = limits.room ? *limits.room : InflateRoom::shared();
  if (auto whole = inflate_sized(file.fd, facts, limits, room)) return std::move(*whole);
  return StreamInflater(file.fd, limits, room).run();
}

}  // namespace tavrin::als
