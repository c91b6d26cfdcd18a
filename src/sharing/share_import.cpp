/*
 * Turns a share bundle, a zip holding a manifest, audio files and perhaps a cover image, into a
 * release with its own folder under the imports folder. The bundle is checked first, then the free
 * space, and only then are files copied into a staging folder, which gets its final name by a
 * rename once every copy has succeeded. The sizes in the zip directory carry the limits: they are
 * tested and summed before writing, and each copy is then held to exactly the size its entry
 * declared. Failures travel back as text for the user, and the release is returned rather than
 * stored here.
 */
#include "sharing/share_import.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "core/disk_space.hpp"
#include "core/private_paths.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "releases/organizer_assets.hpp"
#include "shell/logging.hpp"

namespace tavrin::share_import {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using releases::OrganizerProject;

constexpr std::size_t COPY_CHUNK = 1 << 20;
constexpr const char* MORE_FILES =
    "This share bundle contains more files than a real release should — refusing to import.";
// Matched against a lower-cased extension without its dot, so entries here must be written the
// same way.
constexpr std::array<std::string_view, 9> AUDIO_EXTENSIONS = {"wav", "wave", "aif", "aiff", "mp3",
                                                              "m4a", "aac",  "ogg", "flac"};

// Shared by every id made in this process. It is atomic so that two threads asking in the same
// millisecond still get different numbers.
std::atomic<uint64_t> next_identity{0};

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string zip_bomb(std::string_view name) {
  return fmt::format("{} contains more data than the archive declared — refusing to import a bundle that may be "
                     "a zip bomb.",
                     name);
}

std::string cut_short(std::string_view name) {
  return fmt::format("{} holds less data than the bundle says — the share bundle is cut short or damaged. Ask the "
                     "sender to save the release package again.",
                     name);
}

// The zip library's own words (a checksum, an inflate error) go to the log, not to the producer.
std::string damaged(std::string_view name, std::string_view reason) {
  shell::logger()->warn("share import: {} could not be read: {}", name, reason);
  return fmt::format("{} is damaged in this share bundle, so Tavrin can't import it. Ask the sender to save the "
                     "release package again.",
                     name);
}

// zip_discard closes the archive without writing anything back, which suits a bundle that is only
// read.
struct ArchiveCloser {
  void operator()(zip* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip, ArchiveCloser>;

// An open entry reads through its archive, so it must be closed before the archive is.
// copy_declared ensures this by keeping it in a local variable while its caller holds the archive.
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using OpenEntry = std::unique_ptr<zip_file_t, EntryCloser>;

// The size here is only the zip directory's claim. The checks rely on it because copy_declared
// later refuses an entry whose data turns out longer or shorter.
struct Entry {
  zip_uint64_t index = 0;
  uint64_t declared_size = 0;
};

// By exact name; an entry that needs a password counts as missing, since none is ever given.
std::optional<Entry> find_entry(zip* archive, std::string_view name) {
  // libzip takes a C string, so a name such as "a.wav", a zero byte and "x" would otherwise be
  // looked up as plain "a.wav" and match an entry the manifest did not name.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string c_name(name);
  // Without flags the lookup is case-sensitive and compares the whole path, so "Mix.wav" does not
  // find "mix.wav" or "audio/Mix.wav".
  const zip_int64_t index = zip_name_locate(archive, c_name.c_str(), 0);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) return std::nullopt;
  // Each size limit and the free-space sum rest on this number, so an entry without a known size
  // is treated as missing.
  if (!(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) return std::nullopt;
  return Entry{static_cast<zip_uint64_t>(index), stat.size};
}

// Copies the entry to `sink`, never more than its declared size (nor more than `limit`): one byte
// past either refuses it as larger than declared, an end before the declared size as cut short.
// libzip checks the CRC when the end is reached, which a whole entry always does here. A failure of
// the sink comes back as it is.
template <class Sink>
std::expected<void, std::string> copy_declared(zip* archive, std::string_view name, uint64_t limit, Sink&& sink) {
  auto entry = find_entry(archive, name);
  if (!entry) return fail(fmt::format("Share bundle is missing the file it references: {}", name));
  OpenEntry file{zip_fopen_index(archive, entry->index, 0)};
  if (!file) return fail(damaged(name, zip_strerror(archive)));
  // The extra byte is what reveals an oversized entry. With 10 bytes declared and a higher limit
  // the cap is 11: a correct entry stops at 10, while an eleventh byte makes the total equal the
  // cap and is refused. An empty entry has a cap of 1, so its end is still read.
  const uint64_t cap = std::min(entry->declared_size, limit) + 1;
  // Small entries get a small buffer: 200 declared bytes need 201, not a whole COPY_CHUNK.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<uint64_t>(COPY_CHUNK, cap)));
  uint64_t total = 0;
  while (total < cap) {
    // Asking for no more than what is left below the cap keeps the total from jumping past it, so
    // the equality test below cannot be missed.
    const auto want = static_cast<zip_uint64_t>(std::min<uint64_t>(buffer.size(), cap - total));
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), want);
    if (got < 0) return fail(damaged(name, zip_file_strerror(file.get())));
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total == cap) return fail(zip_bomb(name));  // nothing past the declared size is handed on
    if (auto written = sink(buffer.data(), static_cast<std::size_t>(got)); !written) return fail(written.error());
  }
  // Compared with the declared size, not the cap, so an entry declaring 10 bytes and ending after
  // 7 fails here. The sink has received those 7 by then, so callers must drop what they collected.
  if (total < entry->declared_size) return fail(cut_short(name));
  return {};
}

// The end-of-central-directory record's entry count, read from the file's last bytes without
// parsing the zip; nothing when the record is not found or the file cannot be read.
std::optional<uint16_t> end_record_entry_count(const fs::path& path, uint64_t size) {
  auto opened = regular_file::open_for_reading(path);
  if (!opened) return std::nullopt;
  // The record sits at the end of a zip, followed only by an optional comment, so a bounded tail
  // is enough. Taking the smaller value also keeps the file offset below from going under zero.
  const uint64_t length = std::min(size, END_RECORD_SEARCH_BYTES);
  std::string tail(static_cast<std::size_t>(length), '\0');
  std::size_t filled = 0;
  while (filled < tail.size()) {
    // pread may return less than asked, so both the target and the offset advance by what is
    // already filled. With a size of 1,000 and a length of 400, reading starts at 600 and, after
    // 150 bytes, goes on at 750.
    const ssize_t n = ::pread(opened->get(), tail.data() + filled, tail.size() - filled,
                              static_cast<off_t>(size - length + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(n);
  }
  const std::string_view signature("PK\x05\x06", 4);
  // Searched from the back, since the same four bytes can also occur earlier, inside an entry's
  // data.
  const auto p = tail.rfind(signature);
  // The fixed part of the record is 22 bytes long. A signature closer to the end than that is no
  // whole record, and the test also keeps the two reads below inside the tail.
  if (p == std::string::npos || p + 22 > tail.size()) return std::nullopt;
  // The count is stored low byte first: bytes 0x2C and 0x01 give 0x2C + 0x100 = 300. The casts to
  // unsigned char keep bytes from 0x80 up from being sign-extended.
  return static_cast<uint16_t>(static_cast<unsigned char>(tail[p + 10]) |
                               (static_cast<unsigned char>(tail[p + 11]) << 8));
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// characters stay intact.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The lower-cased extension of an entry name's last part ("" when it has none).
std::string entry_extension(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = leaf.rfind('.');
  // A leading dot does not start an extension: "audio/.wav" has none, while "audio/Mix.WAV" gives
  // "wav".
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower_ascii(leaf.substr(dot + 1));
}

// The result becomes part of a file name on disk, so only an extension from the list is passed on.
// Anything else, including none, becomes "wav" without failing the import.
std::string audio_extension(std::string_view audio_asset) {
  const std::string extension = entry_extension(audio_asset);
  const bool known = std::ranges::find(AUDIO_EXTENSIONS, extension) != AUDIO_EXTENSIONS.end();
  return known ? extension : "wav";
}

// Decided by the name alone, without looking at the image bytes. "jpg" and "jpeg" both map to
// "jpeg", the form the data URL needs.
std::optional<std::string> cover_image_type(std::string_view cover_asset) {
  const std::string extension = entry_extension(cover_asset);
  if (extension == "png") return "png";
  if (extension == "jpg" || extension == "jpeg") return "jpeg";
  if (extension == "webp") return "webp";
  return std::nullopt;
}

std::string base64(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  // One or two bytes are left over and are padded to four characters: "Ma" becomes "TWE=" and "M"
  // becomes "TQ==". An input whose length divides by three, or an empty one, gets no padding.
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += two ? ALPHABET[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// YYYY-MM-DD of the UTC calendar day, whatever the local time zone.
std::string utc_date(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm day{};
  gmtime_r(&seconds, &day);
  return fmt::format("{:04}-{:02}-{:02}", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}

// Returns a full expected rather than what fail gives, because the lambda in stage_audio needs the
// same type from both of its returns.
std::expected<void, std::string> written_failure(std::string_view name, std::string_view error) {
  return fail(fmt::format("Failed to stage {}: {}", name, error));
}

// A write may take only part of the data, so the loop goes on from where it stopped until nothing
// is left. An interrupted call is repeated, not reported.
std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies one audio entry into a new file, no more than the size its zip directory declares.
std::expected<void, std::string> stage_audio(zip* archive, const std::string& audio_asset, const fs::path& target) {
  // Looked up before the file is created, so a missing entry leaves no empty file behind.
  if (!find_entry(archive, audio_asset))
    return fail(fmt::format("Share bundle is missing the file it references: {}", audio_asset));
  // O_NOFOLLOW makes the open fail if the target's last component is a symbolic link, so audio is
  // not written through one to another place.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        private_paths::PRIVATE_FILE_MODE);
  if (fd < 0) return fail(fmt::format("Failed to stage {}: {}", audio_asset, os_error_text(errno)));
  regular_file::OpenFile out(fd);
  auto copied = copy_declared(archive, audio_asset, MAX_AUDIO_BYTES, [&](const char* data, std::size_t size) {
    auto written = write_all(out.get(), data, size);
    if (!written) return written_failure(audio_asset, written.error());
    return written;
  });
  if (!copied) return fail(std::move(copied.error()));
  // Some file systems report a failed write only on close, so its result counts as part of the
  // copy. The descriptor is released first so that it is not closed a second time by its owner.
  if (::close(out.release()) != 0)
    return fail(fmt::format("Failed to stage {}: {}", audio_asset, os_error_text(errno)));
  return {};
}

// One track whose audio is already on disk, waiting to be put into the release.
struct StagedMix {
  releases::OrganizerBounce bounce;
  // Points into the manifest's track list, which must stay alive and unchanged until the release
  // is built.
  const share_manifest::ManifestTrack* track;
};

// Steps before anything is written: size, entry counts, manifest, track count, declared sizes.
struct CheckedBundle {
  // Stays open after the checks, so staging copies from the same archive that was checked instead
  // of opening the path again.
  Archive archive;
  releases::JsonText manifest_as_read;
  share_manifest::ShareManifest manifest;
  // Covers the audio of each track plus the cover. An entry named by two tracks counts twice, as
  // it is also written twice.
  uint64_t declared_total = 0;
};

// Goes from cheap checks to costly ones, and each step limits the work of the next: file size,
// entry count, then the manifest, then the entries it names.
std::expected<CheckedBundle, std::string> check_bundle(const fs::path& zip_path) {
  struct stat info {};
  if (::stat(zip_path.c_str(), &info) != 0)
    return fail(fmt::format("Could not open the share bundle: {}", os_error_text(errno)));
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size > MAX_BUNDLE_BYTES) return fail("This file is larger than a share bundle should be.");
  // Refuses an overfull archive before libzip reads its directory. When no count is found the
  // import goes on, because libzip's own count is tested below.
  if (auto count = end_record_entry_count(zip_path, size); count && *count > MAX_ENTRIES) return fail(MORE_FILES);

  auto opened = regular_file::open_for_reading(zip_path);
  if (!opened) return fail(fmt::format("Could not open the share bundle: {}", opened.error().text));
  int zip_error = 0;
  Archive archive{zip_fdopen(opened->get(), ZIP_RDONLY, &zip_error)};
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, zip_error);
    shell::logger()->warn("share import: the zip did not open: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    // Only this code means that the file is no zip at all. Other failures are reported as damage,
    // with the library's own reason kept to the log.
    if (zip_error == ZIP_ER_NOZIP) return fail("This file is not a valid share bundle (not a zip).");
    return fail("This share bundle is damaged, so Tavrin can't open it. Ask the sender to save the release package "
                "again.");
  }
  opened->release();  // the archive owns the descriptor now
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 0 || static_cast<uint64_t>(entries) > MAX_ENTRIES) return fail(MORE_FILES);

  auto bytes = read_entry_bounded(archive.get(), "manifest.json", MAX_MANIFEST_BYTES);
  if (!bytes) return fail(std::move(bytes.error()));
  auto value = share_manifest::parse_manifest(*bytes);
  if (!value) return fail(std::move(value.error()));
  auto manifest = share_manifest::read_manifest(*value);
  if (!manifest) return fail(std::move(manifest.error()));
  // Kept with its keys in the bundle's order. The text passed the depth limit and parsed above.
  const auto as_read = nlohmann::ordered_json::parse(*bytes, nullptr, false);

  if (manifest->tracks.empty()) return fail("This share bundle has no tracks to import.");
  if (manifest->tracks.size() > MAX_TRACKS)
    return fail(fmt::format("This share bundle has {} tracks, more than Tavrin will import ({} max).",
                            manifest->tracks.size(), MAX_TRACKS));
  uint64_t total = 0;
  // Sticks at UINT64_MAX instead of wrapping, so huge declared sizes cannot add up to a small
  // total that passes the limit below.
  auto add = [&total](uint64_t size) { total = size > UINT64_MAX - total ? UINT64_MAX : total + size; };
  for (const auto& track : manifest->tracks) {
    auto entry = find_entry(archive.get(), track.audio_asset);
    if (!entry)
      return fail(fmt::format("Share bundle is missing the audio it references for \"{}\": {}", track.title,
                              track.audio_asset));
    // Testing the declared size is enough at this point, since copying refuses any byte beyond it.
    if (entry->declared_size > MAX_AUDIO_BYTES)
      return fail(fmt::format("\"{}\" is larger than Tavrin will import ({} MB max).", track.title,
                              MAX_AUDIO_BYTES / (1024 * 1024)));
    add(entry->declared_size);
  }
  if (manifest->cover_asset) {
    auto entry = find_entry(archive.get(), *manifest->cover_asset);
    if (!entry) return fail("Share bundle references a cover image that isn't in the archive.");
    if (entry->declared_size > MAX_COVER_BYTES) return fail("The share bundle's cover image is unexpectedly large.");
    add(entry->declared_size);
  }
  if (total > MAX_TOTAL_BYTES)
    return fail(fmt::format("This share bundle totals more than Tavrin will import ({} MB max).",
                            MAX_TOTAL_BYTES / (1024 * 1024)));
  // The replace handler substitutes invalid UTF-8 while writing the text, where the default
  // handler would throw.
  return CheckedBundle{std::move(archive),
                       releases::JsonText{as_read.dump(-1, ' ', false, json::error_handler_t::replace)},
                       std::move(*manifest), total};
}

// The nearest folder of `path` that exists (the imports folder is made only when staging starts).
fs::path existing_folder(fs::path path) {
  // A lookup error counts as "not a folder", so the search moves to the parent. If
  // "/music/imports" does not exist but "/music" does, the result is "/music"; the climb ends at
  // the root.
  std::error_code ignored;
  while (!fs::is_directory(path, ignored) && path.has_relative_path()) path = path.parent_path();
  return path;
}

// An unknown amount of free space refuses the import just as too little does, so no copying starts
// on a guess.
std::expected<void, std::string> check_room(const fs::path& imports, uint64_t declared_total,
                                            const disk_space::FreeSpace& free_space) {
  const uint64_t needed = bytes_needed(declared_total);
  const auto available = free_space(existing_folder(imports));
  if (!available)
    return fail("Tavrin couldn't check the free space on your library's disk, so it didn't import the bundle.");
  if (*available < needed)
    return fail(fmt::format("This release needs {} free on your library's disk and only {} is available. Free some "
                            "space, then import it again.",
                            disk_space::human_bytes(needed), disk_space::human_bytes(*available)));
  return {};
}

// The order matters: until the room check has passed nothing is written, and until the rename has
// succeeded the files exist only under the staging name.
std::expected<OrganizerProject, std::string> stage_into_imports(const fs::path& assets_dir, const fs::path& zip_path,
                                                                const disk_space::FreeSpace& free_space) {
  auto bundle = check_bundle(zip_path);
  if (!bundle) return fail(std::move(bundle.error()));
  const fs::path imports = assets_dir / releases::IMPORTS_DIR;
  if (auto room = check_room(imports, bundle->declared_total, free_space); !room) return fail(room.error());

  const std::string import_id = generate_local_id(ORIGIN_IMPORTED);
  // Lies beside the final folder, so the closing rename stays within one directory and does not
  // have to copy audio.
  const fs::path staging = imports / (".staging-" + import_id);
  if (auto error = private_paths::create_private_directories(staging))
    return fail(fmt::format("Failed to prepare import staging: {}", os_error_text(error)));

  std::error_code ignored;
  auto release = stage_shared_release(bundle->manifest_as_read, bundle->manifest, bundle->archive.get(), staging,
                                      import_id);
  // Audio files copied before the failure may already be in the staging folder, so the whole
  // folder is removed.
  if (!release) {
    fs::remove_all(staging, ignored);
    return fail(std::move(release.error()));
  }
  const fs::path folder = imports / import_id;
  // RENAME_NOREPLACE makes the call fail when the final name is already taken, where a plain
  // rename could replace an empty folder of that name.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved at once, because removing the staging folder makes system calls that can overwrite
    // errno.
    const int error = errno;
    fs::remove_all(staging, ignored);
    return fail(fmt::format("Failed to finish importing the share bundle: {}", os_error_text(error)));
  }
  // Until now each source path is a bare file name. It is joined to the final folder only after
  // the rename, as a path into the staging folder would no longer exist.
  for (auto& track : release->tracks)
    for (auto& bounce : track.bounces)
      if (bounce.source_path) bounce.source_path = utf8::path_text(folder / *bounce.source_path);
  return release;
}

}  // namespace

// The time separates ids from different runs, since the counter starts again at 0, and the counter
// separates ids made within one millisecond. A result looks like "track-1700000000000-7".
std::string generate_local_id(std::string_view prefix) {
  const uint64_t counter = next_identity.fetch_add(1);
  return fmt::format("{}-{}-{}", prefix, now_ms(), counter);
}

// Adds a tenth of the total or SPACE_MARGIN_BYTES, whichever is more. Where the tenth is larger, a
// total of 1,000 needs 1,100. A sum that would overflow becomes UINT64_MAX, which reads as too
// much rather than wrapping to a small need.
uint64_t bytes_needed(uint64_t declared_total) {
  const uint64_t margin = std::max(declared_total / 10, SPACE_MARGIN_BYTES);
  return declared_total > UINT64_MAX - margin ? UINT64_MAX : declared_total + margin;
}

// Returns the whole entry or an error, never a shortened text: an entry longer than the limit is
// refused, and the bytes gathered before a failure are dropped.
std::expected<std::string, std::string> read_entry_bounded(zip* archive, std::string_view name, uint64_t limit) {
  std::string bytes;
  auto read = copy_declared(archive, name, limit, [&](const char* data, std::size_t size) {
    bytes.append(data, size);
    return std::expected<void, std::string>{};
  });
  if (!read) return fail(std::move(read.error()));
  return bytes;
}

// Works in two passes: first every audio file is copied and its mix remembered, then the release
// is put together from those mixes. It does not clean up after a failure; the caller removes the
// staging folder.
std::expected<OrganizerProject, std::string> stage_shared_release(const releases::JsonText& manifest_as_read,
                                                                  const share_manifest::ShareManifest& manifest,
                                                                  zip* archive, const fs::path& staging,
                                                                  const std::string& import_id) {
  std::optional<std::string> cover;
  if (manifest.cover_asset) {
    auto bytes = read_entry_bounded(archive, *manifest.cover_asset, MAX_COVER_BYTES);
    if (!bytes) return fail(std::move(bytes.error()));
    // A cover of an unknown type is left out and the import continues, but one that cannot be read
    // has already ended it above.
    if (auto type = cover_image_type(*manifest.cover_asset))
      cover = fmt::format("data:image/{};base64,{}", *type, base64(*bytes));
  }

  std::vector<StagedMix> mixes;
  mixes.reserve(manifest.tracks.size());
  for (const auto& track : manifest.tracks) {
    releases::OrganizerBounce bounce = track.bounce;
    bounce.id = generate_local_id("bounce");
    // The sender's comment ids are primary keys here too: kept, a second import of the same
    // bundle (or of a release already in this library) could never be saved.
    for (auto& comment : bounce.timed_comments) comment.id = generate_local_id("comment");
    // Built from the new local id, so the sender's entry name contributes nothing but its checked
    // extension, and two tracks using the same entry get separate files.
    auto file_name = releases::safe_asset_name(bounce.id, "import", audio_extension(track.audio_asset));
    if (!file_name) return fail(std::move(file_name.error()));
    if (auto staged = stage_audio(archive, track.audio_asset, staging / *file_name); !staged)
      return fail(std::move(staged.error()));
    // Relative to the staging folder for now; the caller completes it once the folder has its
    // final name.
    bounce.source_path = *file_name;
    // Keeps the link to the sender's mix, because the bounce's own id was replaced by a local one
    // above.
    bounce.source_bounce_id = track.source_bounce_id;
    bounce.owns_audio_file = true;
    mixes.push_back({std::move(bounce), &track});
  }

  const int64_t now = now_ms();
  OrganizerProject release;
  release.id = import_id;
  release.name = fmt::format("{} (imported {})", manifest.name, utc_date(now));
  release.artist = manifest.artist;
  release.release_date = manifest.release_date;
  release.notes = manifest.notes;
  release.release_type = manifest.release_type;
  release.cover_image_data_url = std::move(cover);
  release.created_at_ms = now;
  release.updated_at_ms = now;
  release.origin = ORIGIN_IMPORTED;
  release.source_producer = manifest.source_producer;
  release.share_id = manifest.share_id;
  release.origin_manifest = manifest_as_read;
  release.share_show_time = false;
  for (auto& mix : mixes) {
    releases::OrganizerTrack track;
    track.id = generate_local_id("track");
    track.title = mix.track->title;
    track.comment = mix.track->comment;
    track.include_in_export = true;
    // Must be copied before the bounce is moved into the track below, as the id moves along with
    // it.
    track.final_bounce_id = mix.bounce.id;
    track.source_track_id = mix.track->source_track_id;
    track.bounces.push_back(std::move(mix.bounce));
    release.tracks.push_back(std::move(track));
  }
  return release;
}

// Success and failure both leave through ctx_file, which is also handed the code, the action and
// the bundle's path.
std::expected<OrganizerProject, std::string> open_shared_release(const fs::path& assets_dir, const fs::path& zip_path,
                                                                 const disk_space::FreeSpace& free_space) {
  return ctx_file(stage_into_imports(assets_dir, zip_path, free_space), OPEN_CODE, OPEN_ACTION,
                  utf8::path_text(zip_path));
}

// Does nothing when the id does not resolve to a folder inside the imports folder. A folder that
// is already gone is no error either, so calling this again does no harm.
void remove_release_folder(const fs::path& assets_dir, const std::string& import_id) {
  auto folder = releases::resolve_in_dir(assets_dir / releases::IMPORTS_DIR, import_id);
  if (!folder) return;  // never a recursive removal on a name that could leave "imports"
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
}

}  // namespace tavrin::share_import
