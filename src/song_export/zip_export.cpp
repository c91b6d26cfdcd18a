/*
 * Builds the export zip and then proves it by reading it back. Sets are rewritten and compressed
 * in memory, while the other files are streamed from disk and hashed on the way into the archive.
 * Once the zip is synced and closed, it is reopened: sets are compared byte for byte and their
 * references looked up among the copied files, and each copied file is hashed again and compared
 * with its first digest. Moving the result onto the destination is a separate last step, meant to
 * follow only a successful check.
 */
#include "song_export/zip_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zip.h>
#include <zlib.h>

#include "core/command_error.hpp"
#include "core/file_replacement.hpp"
#include "core/regular_file.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "sets/file_references.hpp"
#include "sets/inflate_room.hpp"
#include "sets/set_text.hpp"
#include "song_export/zip_writer.hpp"

namespace tavrin::song_export {
namespace fs = std::filesystem;
namespace {

// Entries must be lower case, because deflate_file lowers the extension before comparing.
const char* const STORED_EXTENSIONS[] = {"flac", "mp3", "m4a", "aac", "ogg", "zip"};

// Already-compressed audio and archives are stored; everything else is deflated.
bool deflate_file(std::string_view name) {
  // Only the part after the last dot counts, so "Kick.MP3" is stored and "take.mp3.wav" is
  // deflated. A name without a dot is deflated too.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return true;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const char* stored : STORED_EXTENSIONS)
    if (ext == stored) return false;
  return true;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += list[i];
  }
  return out;
}

// Closes the descriptor on every way out of a scope. Code that closes it by hand must first set fd
// to -1, or it would be closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string zip_write_error(const std::string& detail) { return fmt::format("Couldn't write the zip: {}", detail); }

// The calling thread is included, so at most three helpers are started.
constexpr size_t VERIFY_THREADS = 4;

std::string check_failure(const std::string& problem) {
  return fmt::format("The export failed its check: {}. Nothing was saved.", problem);
}

// The archive is only read, so it is discarded rather than closed: zip_close is the call that
// would write changes.
struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    if (archive) zip_discard(archive);
  }
};

// Must be destroyed before the archive it was opened from, so declare it after the ZipArchive.
struct ZipEntry {
  zip_file_t* file = nullptr;
  ~ZipEntry() {
    if (file) zip_fclose(file);
  }
};

std::optional<zip_int64_t> locate(zip_t* archive, const std::string& name) {
  // With flags 0 the full entry name has to match exactly, including case.
  zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
  if (index < 0) return std::nullopt;
  return index;
}

Reader entry_reader(zip_file_t* file) {
  // The reader borrows the entry and must not outlive it. A result of 0 means the end of the
  // entry, which is how copy_hashing knows to stop.
  return [file](char* data, size_t size) -> std::expected<size_t, std::string> {
    zip_int64_t n = zip_fread(file, data, size);
    if (n < 0) return std::unexpected(std::string(zip_error_strerror(zip_file_get_error(file))));
    return static_cast<size_t>(n);
  };
}

// The length a gzip member of ours states in its trailer (texts stay far below 4 GiB).
size_t stated_length(const std::string& gzip) {
  // A gzip member has at least a 10-byte header and an 8-byte trailer, so anything shorter than 18
  // bytes states no length.
  if (gzip.size() < 18) return 0;
  const auto* end = reinterpret_cast<const unsigned char*>(gzip.data() + gzip.size() - 4);
  // The trailer ends with the length in little-endian order: the bytes 00 01 00 00 give 256.
  return size_t(end[0]) | size_t(end[1]) << 8 | size_t(end[2]) << 16 | size_t(end[3]) << 24;
}

// Inflated into exactly the room its trailer states: more than that is a failure, never growth.
std::optional<std::string> gunzip(const std::string& bytes) {
  const size_t stated = stated_length(bytes);
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept a gzip wrapper only, not a bare zlib stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  out.reserve(stated);
  std::vector<unsigned char> chunk(65536);
  constexpr size_t INPUT = 32768;
  size_t offset = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      // Input that runs out before the end of the stream leaves rc short of Z_STREAM_END, so a
      // truncated member gives nullopt and not a partial text.
      if (offset >= bytes.size()) break;
      size_t take = std::min(INPUT, bytes.size() - offset);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
      zs.avail_in = static_cast<uInt>(take);
      offset += take;
    }
    zs.next_out = chunk.data();
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t produced = chunk.size() - zs.avail_out;
    // Checked before appending, so the reserved room is never exceeded. With 100 bytes stated, 90
    // held and 20 more produced, 110 is over the limit and the whole text is rejected.
    if (out.size() + produced > stated) {
      rc = Z_DATA_ERROR;
      break;
    }
    out.append(reinterpret_cast<char*>(chunk.data()), produced);
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

namespace {

// SHA-256 on a second thread, one buffer at a time, while the caller writes that same buffer:
// the digest and the zip's CRC and write then cost the time of the slower, not of both.
class BackgroundDigest {
 public:
  BackgroundDigest() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    // The thread starts only when the digest is set up. Callers must check ready() before add,
    // which hands work to that thread.
    ready_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    if (ready_) thread_ = std::thread([this] { run(); });
  }
  ~BackgroundDigest() {
    // No thread was started if the setup failed, so there is nothing to join.
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool ready() const { return ready_; }

  // Starts on the buffer once the previous one is done; the buffer must stay unchanged until
  // the next call of `add` or `digest`.
  void add(const char* data, size_t size) {
    std::unique_lock lock(mutex_);
    // One condition variable serves both directions: the caller waits here for busy_ to clear, and
    // the worker waits for it to be set. That is why every change is announced with notify_all.
    wake_.wait(lock, [this] { return !busy_; });
    data_ = data;
    size_ = size;
    busy_ = true;
    wake_.notify_all();
  }
  void wait() {
    // Once this returns, the worker no longer touches the last buffer, so it may be changed or
    // freed.
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !busy_; });
  }
  std::string digest() {
    // The last buffer has to be hashed before the digest is finalized. Finalizing ends the
    // context's use, so call this once, after the last add.
    wait();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
      // The high half of each byte comes first, so 0x3f is written as "3f".
      text += HEX[digest[i] >> 4];
      text += HEX[digest[i] & 0xF];
    }
    return text;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || busy_; });
      // Stopping is honoured only when no buffer is pending, so one handed over before destruction
      // is still hashed.
      if (!busy_) return;
      // Hashing runs without the lock. data_ and size_ can be read here because add doesn't change
      // them while busy_ is set.
      lock.unlock();
      EVP_DigestUpdate(ctx_.get(), data_, size_);
      lock.lock();
      busy_ = false;
      wake_.notify_all();
    }
  }

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool ready_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Borrowed from the caller of add, never owned.
  const char* data_ = nullptr;
  size_t size_ = 0;
  // Set by add when a buffer is handed over and cleared by the worker when it has been hashed.
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::expected<std::string, std::string> copy_hashing(const Reader& read, const Writer& write) {
  // Declared before the buffers, so it is destroyed after them. The error returns below therefore
  // wait first; otherwise the worker could still be reading a buffer already freed.
  BackgroundDigest hasher;
  if (!hasher.ready()) return std::unexpected(std::string("the SHA-256 digest could not start"));
  // Two buffers: the next is read while the digest of the last may still run.
  std::vector<char> buffers[2] = {std::vector<char>(COPY_BUFFER, 0), std::vector<char>(COPY_BUFFER, 0)};
  // The buffers alternate 0, 1, 0. While buffer 0 is being hashed, buffer 1 is filled; add then
  // waits for buffer 0, which leaves it free for the following read.
  for (int current = 0;; current ^= 1) {
    char* data = buffers[current].data();
    auto n = read(data, COPY_BUFFER);
    if (!n) {
      hasher.wait();
      return std::unexpected(n.error());
    }
    // Empty input ends here on the first pass and still yields a digest, that of zero bytes, so
    // empty files can be compared like others.
    if (*n == 0) break;
    // Hashing starts before the write so that both work on the buffer at once, which holds as long
    // as the writer only reads it.
    hasher.add(data, *n);
    if (auto written = write(data, *n); !written) {
      hasher.wait();
      return std::unexpected(written.error());
    }
  }
  return hasher.digest();
}

std::string plugins_text(const ExportPreview& preview) {
  // With a single set, the "Sets" lines would only repeat the heading, so they are left out.
  const bool several = preview.sets.size() > 1;
  std::string out = fmt::format("Plugins used in {}\n\n", joined(preview.sets));
  if (preview.plugins.empty()) {
    out += "None. Only Ableton's own devices are used.\n";
  } else {
    for (const auto& plugin : preview.plugins) {
      out += fmt::format("{} ({})\n", plugin.name, plugin.format);
      if (several) out += fmt::format("  Sets: {}\n", joined(plugin.sets));
      if (!plugin.tracks.empty()) out += fmt::format("  Tracks: {}\n", joined(plugin.tracks));
      if (!plugin.presets.empty()) out += fmt::format("  Presets: {}\n", joined(plugin.presets));
      out += "\n";
    }
  }
  // Racks are listed independently of plug-ins, so this section can follow the "None" line above.
  if (!preview.racks.empty()) {
    out += "Racks, saved in full inside the set\n\n";
    for (const auto& rack : preview.racks) {
      out += rack.name + "\n";
      if (several) out += fmt::format("  Sets: {}\n", joined(rack.sets));
      if (!rack.tracks.empty()) out += fmt::format("  Tracks: {}\n", joined(rack.tracks));
      if (!rack.devices.empty()) {
        std::vector<std::string> names;
        for (const auto& device : rack.devices) names.push_back(device.name);
        out += fmt::format("  Inside: {}\n", joined(names));
      }
      out += "\n";
    }
  }
  return out;
}

std::expected<std::string, std::string> gzip_text(std::string_view text) {
  z_stream zs{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its own
  // wrapper.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::string("the gzip encoder could not start"));
  gz_header header{};
  header.os = 255;  // unknown, as Live writes it; time 0, no name, no comment
  deflateSetHeader(&zs, &header);
  std::string out;
  out.resize(deflateBound(&zs, text.size()) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  // Starts without input so that the loop below loads each part, the first included.
  zs.avail_in = 0;
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  size_t offset = 0;
  int rc = Z_OK;
  // Fed in parts: one call takes at most 4 GiB.
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && offset < text.size()) {
      // A part is at most 1 GiB, which fits zlib's 32-bit counter: a 2.5 GiB text goes in as 1, 1
      // and 0.5 GiB.
      size_t take = std::min<size_t>(text.size() - offset, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + offset));
      zs.avail_in = static_cast<uInt>(take);
      offset += take;
    }
    // The buffer is full, so it is doubled. next_out has to be set again because resizing may move
    // the storage.
    if (zs.avail_out == 0) {
      size_t used = out.size();
      out.resize(used * 2);
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      zs.avail_out = static_cast<uInt>(out.size() - used);
    }
    // Z_FINISH is passed only once all input has been handed over and consumed. An empty text
    // meets that on the first pass and gives a valid empty gzip member.
    rc = deflate(&zs, offset == text.size() && zs.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&zs);
      return std::unexpected(std::string("the gzip encoder failed"));
    }
  }
  // The buffer was sized for the worst case; total_out is what was really written.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::expected<PackedSet, std::string> pack_set(const PlannedSet& set, const organize_rewrite::TargetMap& targets) {
  auto xml = organize_rewrite::read_set_for_rewrite(set.path);
  if (!xml) return std::unexpected(xml.error());
  auto rewritten = organize_rewrite::rewrite_set_gzip(*xml, set.path.parent_path(), targets,
                                                      organize_rewrite::gzip_room_beside(xml->size()));
  if (!rewritten) return std::unexpected(fmt::format("{}: {}", set.zip_path, rewritten.error()));
  // The number of moved references travels with the set, because verify requires at least that
  // many to land on copied files.
  return PackedSet{set.zip_path, std::move(rewritten->gzip), rewritten->moved.size()};
}

organize_rewrite::TargetMap relink_targets(const std::vector<ExportFile>& files, const fs::path& unpack_folder) {
  organize_rewrite::TargetMap targets;
  for (const auto& file : files)
    targets.insert_or_assign(organize_projects::path_key(fs::path(file.source)),
                             organize_rewrite::Target{unpack_folder / file.zip_path, file.zip_path});
  return targets;
}

std::expected<void, std::string> write_and_verify(const fs::path& zip_path, const Plan& plan,
                                                  const std::vector<PackedSet>& packed) {
  const std::string zip_text = utf8::path_text(zip_path);
  // The caller created this file (exclusively); never follow a link planted in its place.
  Fd out{::open(zip_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW)};
  // The file is opened without O_CREAT, so it must already exist; if it has gone, the export fails
  // here.
  if (out.fd < 0) return std::unexpected(fmt::format("Couldn't create {}: {}", zip_text, os_error_text(errno)));

  const ExportPreview& preview = plan.preview;
  const std::string& top = preview.project_name;
  ZipWriter zip(out.fd);
  // Puts the same prefix on errors from the writer, while failures to open or copy a source keep
  // their own text naming that file.
  auto wrote = [](std::expected<void, std::string> step) -> std::expected<void, std::string> {
    if (!step) return std::unexpected(zip_write_error(step.error()));
    return {};
  };
  // This entry is the folder alone; nothing is placed inside it here.
  if (auto step = wrote(zip.add_directory(fmt::format("{}/{}/", top, PROJECT_INFO_FOLDER))); !step) return step;
  for (const auto& set : packed) {
    if (auto step = wrote(zip.start_file(fmt::format("{}/{}", top, set.zip_path), true)); !step) return step;
    if (auto step = wrote(zip.write(set.gzip.data(), set.gzip.size())); !step) return step;
  }
  const std::string plugins = plugins_text(preview);
  if (auto step = wrote(zip.start_file(fmt::format("{}/{}", top, PLUGINS_FILE), true)); !step) return step;
  if (auto step = wrote(zip.write(plugins.data(), plugins.size())); !step) return step;

  std::vector<CopiedFile> copied;
  copied.reserve(preview.files.size());
  for (const auto& file : preview.files) {
    // The entry is begun before its source is opened, so a source that fails to open leaves an
    // unfinished zip. The caller has to discard the file after any error.
    if (auto step = wrote(zip.start_file(fmt::format("{}/{}", top, file.zip_path), deflate_file(file.name))); !step)
      return step;
    auto opened = regular_file::open_for_reading(file.source);
    if (!opened) return std::unexpected(fmt::format("Couldn't open {}: {}", file.source, opened.error().text));
    // The descriptor passes to this guard, which closes it at the end of each round, so one source
    // is open at a time.
    Fd source{opened->release()};
    auto reader = [fd = source.fd](char* data, size_t size) -> std::expected<size_t, std::string> {
      for (;;) {
        ssize_t n = ::read(fd, data, size);
        // A short read is fine, as copy_hashing takes any positive count. Only a read interrupted
        // by a signal is tried again.
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
      }
    };
    auto writer = [&zip](const char* data, size_t size) { return zip.write(data, size); };
    auto digest = copy_hashing(reader, writer);
    if (!digest) return std::unexpected(fmt::format("Couldn't copy {}: {}", file.source, digest.error()));
    // This digest covers the bytes actually read from disk during the copy, and the check compares
    // the archive against it without reading the source again.
    copied.push_back(CopiedFile{file.zip_path, std::move(*digest)});
  }
  if (auto step = wrote(zip.finish()); !step) return step;
  // The data must reach the disk before the later rename. Otherwise a crash could leave the
  // destination's name on a file whose contents were never stored.
  if (::fdatasync(out.fd) != 0) return std::unexpected(zip_write_error(os_error_text(errno)));
  int fd = out.fd;
  // Cleared before closing so that the guard doesn't close the descriptor again. The close is
  // explicit because it can still report a write error, which a destructor would lose.
  out.fd = -1;
  if (::close(fd) != 0) return std::unexpected(zip_write_error(os_error_text(errno)));
  return verify(zip_path, top, packed, copied);
}

namespace {

// Each copied file read back from the zip and hashed again; several files at once, each reader
// on its own handle of the archive. The first failure in file order is the one reported.
std::expected<void, std::string> verify_copied_files(const fs::path& zip_path, std::string_view project_name,
                                                     const std::vector<CopiedFile>& copied) {
  // One slot per file, sized up front. Each thread writes only the slot whose index it took, so no
  // lock is needed.
  std::vector<std::optional<std::string>> failures(copied.size());
  std::atomic<size_t> next = 0;
  auto check_files = [&] {
    int error_code = 0;
    ZipArchive zip{zip_open(zip_path.c_str(), ZIP_RDONLY, &error_code)};
    for (size_t i; (i = next.fetch_add(1)) < copied.size();) {
      const auto& file = copied[i];
      auto& failure = failures[i];
      // A thread whose archive didn't open still takes indexes and marks each as failed, so no
      // file passes unchecked.
      if (!zip.archive) {
        failure = check_failure("the zip didn't read back");
        continue;
      }
      auto index = locate(zip.archive, fmt::format("{}/{}", project_name, file.zip_path));
      // A name not found and an entry that won't open both end as a null handle and get the same
      // message.
      ZipEntry entry{index ? zip_fopen_index(zip.archive, static_cast<zip_uint64_t>(*index), 0) : nullptr};
      if (!entry.file) {
        failure = check_failure(fmt::format("{} is missing from the zip", file.zip_path));
        continue;
      }
      // The bytes themselves are dropped; only their digest is wanted.
      auto digest = copy_hashing(entry_reader(entry.file),
                                 [](const char*, size_t) -> std::expected<void, std::string> { return {}; });
      if (!digest)
        failure = check_failure(fmt::format("{} didn't read back", file.zip_path));
      else if (*digest != file.digest)
        failure = check_failure(fmt::format("{} in the zip isn't identical to the original", file.zip_path));
    }
  };
  // The calling thread checks files too, hence each "- 1". Ten files on eight cores give min(3, 9,
  // 7) = 3 helpers, four threads in all; one file, or an unknown core count reported as 0, gives
  // none.
  const size_t helpers = std::min<size_t>({VERIFY_THREADS - 1, copied.size() > 0 ? copied.size() - 1 : 0,
                                           std::max(1u, std::thread::hardware_concurrency()) - 1});
  std::vector<std::thread> threads;
  for (size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(check_files);
    } catch (const std::system_error&) {
      break;  // fewer helpers: this thread checks the rest
    }
  }
  // This thread works through the same counter, so every file is checked even when no helper could
  // be started.
  check_files();
  // The helpers use local variables by reference, so they must be finished before the results are
  // read or this function returns.
  for (auto& thread : threads) thread.join();
  for (auto& failure : failures)
    if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace

std::expected<void, std::string> verify(const fs::path& zip_path, std::string_view project_name,
                                        const std::vector<PackedSet>& packed, const std::vector<CopiedFile>& copied) {
  int fd = ::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("Couldn't reopen the zip to check it: {}", os_error_text(errno)));
  int error_code = 0;
  // ZIP_CHECKCONS adds stricter consistency checks on the archive's structure. On success the
  // archive takes over fd and closes it with itself; on failure fd still belongs to this function
  // and is closed below.
  ZipArchive zip{zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &error_code)};
  if (!zip.archive) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(fmt::format("The zip didn't read back: {}", text));
  }

  // Lower-cased here and at the lookup below, so a reference that differs from its file only in
  // case still matches.
  std::unordered_set<std::string> copied_lower;
  for (const auto& file : copied) copied_lower.insert(unicode_text::to_lower(file.zip_path));

  for (const auto& set : packed) {
    auto index = locate(zip.archive, fmt::format("{}/{}", project_name, set.zip_path));
    if (!index) return std::unexpected(check_failure(fmt::format("{} is missing from the zip", set.zip_path)));
    ZipEntry entry{zip_fopen_index(zip.archive, static_cast<zip_uint64_t>(*index), 0)};
    if (!entry.file) return std::unexpected(check_failure(fmt::format("{} is missing from the zip", set.zip_path)));
    std::string bytes;
    auto read = entry_reader(entry.file);
    // copy_hashing serves only as the read loop here. Its digest is ignored because the packed set
    // is still in memory and can be compared directly.
    auto all = copy_hashing(read, [&bytes](const char* data, size_t size) -> std::expected<void, std::string> {
      bytes.append(data, size);
      return {};
    });
    if (!all) return std::unexpected(check_failure(fmt::format("{} didn't read back", set.zip_path)));
    if (bytes != set.gzip)
      return std::unexpected(check_failure(fmt::format("{} in the zip isn't the one Tavrin wrote", set.zip_path)));
    // The text read back holds its share of the budget for reading sets, as every set text does.
    auto share = als::InflateRoom::shared().take(stated_length(bytes) + als::SET_READ_BESIDE_TEXT);
    auto text = gunzip(bytes);
    // Releases the compressed copy before the text is searched; clear() could keep the memory.
    bytes = std::string();
    if (!text || !utf8::is_valid(*text))
      return std::unexpected(check_failure(fmt::format("{} didn't unzip", set.zip_path)));
    auto refs = organize_projects::locate_file_refs(*text);
    if (!refs) return std::unexpected(refs.error());
    size_t landing = 0;
    for (const auto& ref : *refs)
      if (ref.raw.relative_path_type == 3 && copied_lower.contains(unicode_text::to_lower(ref.raw.relative_path)))
        ++landing;
    // Fewer is a failure but more is not, since a reference that wasn't moved may also match a
    // copied file. With 5 moved, 4 matches fail and 6 pass.
    if (landing < set.relinked)
      return std::unexpected(
          check_failure(fmt::format("{} points at a file that isn't in the zip", set.zip_path)));
  }

  // The copied files come last, after the cheaper checks of the sets have passed.
  return verify_copied_files(zip_path, project_name, copied);
}

// Takes charge of the temporary: it either becomes the destination or is removed, so callers have
// nothing to clean up.
std::expected<void, std::string> replace_with(const fs::path& temporary, const fs::path& destination) {
  const std::string shown = utf8::path_text(destination);
  struct stat info {};
  // A destination that doesn't exist yet makes stat fail, which is the normal case and goes on to
  // the rename.
  if (::stat(destination.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("Couldn't finish {}: a folder already has that name.", shown));
  }
  // rename(2) replaces an existing destination atomically: at every moment either the old file
  // or the new zip sits there, so no backup copy is needed.
  if (auto renamed = file_replacement::rename_over(temporary, destination); !renamed) {
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("Couldn't finish {}: {}", shown, os_error_text(renamed.error())));
  }
  return {};
}

}  // namespace tavrin::song_export
