/*
 * Turns a release's audio and cover into blobs ready for upload, each with its SHA-256, content
 * type and size. Audio entries are encoded to MP3 one after another in a work folder, hashed, and
 * renamed to their digest, so identical results share one file. The cover stays in memory and is
 * hashed from there. A stop flag is polled between tracks and during encoding, and cancelling
 * removes the work folder.
 */
#include "sharing/share_blobs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/private_paths.hpp"
#include "core/sha256.hpp"
#include "releases/listening_copy.hpp"

namespace tavrin::share_commands {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t HASH_READ_BYTES = 64 * 1024;

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

void remove_all_quietly(const fs::path& path) {
  // Cleanup is best effort: a failure here must not replace the error or cancellation being
  // reported.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

struct HashedFile {
  std::string digest;
  uint64_t size = 0;
};

// SHA-256 and length of a file, read in 64 KiB pieces.
std::expected<HashedFile, ShareError> hash_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ShareError::local(fmt::format("Failed to open {}: {}", path.string(), os_error_text(errno))));
  std::vector<char> buffer(HASH_READ_BYTES);
  Sha256 sha;
  HashedFile hashed;
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal can interrupt the read before data arrives; that is no failure, so the read is
    // repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return std::unexpected(ShareError::local(fmt::format("Failed to read {}: {}", path.string(), os_error_text(error))));
    }
    if (got == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(got));
    // Counted from the bytes actually hashed, so size and digest describe the same content.
    hashed.size += static_cast<uint64_t>(got);
  }
  ::close(fd);
  hashed.digest = sha.hex();
  return hashed;
}

// "audio/01 Intro.wav" gives "01 Intro.wav"; a name without a slash is returned whole.
std::string leaf_of(const std::string& entry_name) {
  auto slash = entry_name.rfind('/');
  return slash == std::string::npos ? entry_name : entry_name.substr(slash + 1);
}

}  // namespace

std::string to_json_text(const ProgressEvent& event) {
  nlohmann::ordered_json out;
  out["projectId"] = event.project_id;
  out["stage"] = event.stage;
  out["done"] = event.done;
  out["total"] = event.total;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> cover_content_type(const std::string& name) {
  std::string leaf = fs::path(name).filename().string();
  auto dot = leaf.rfind('.');
  // A name such as ".png" is a hidden file without an extension, so it has no type.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = leaf.substr(dot + 1);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  return std::nullopt;
}

std::expected<PreparedBlobs, ShareError> prepare_blobs(const ProgressSink& progress, const std::string& project_id,
                                                       const fs::path& work_dir,
                                                       std::vector<release_package::OrganizerPreviewFile> files,
                                                       std::optional<release_package::OrganizerPreviewAsset> cover,
                                                       const std::atomic<bool>& stop) {
  // Only the entries of this package are used; they decide which files are shared, in what order
  // and under which names.
  auto package = release_package::build("", "", std::nullopt, std::move(cover), std::move(files));
  if (!package) return std::unexpected(ShareError::local(package.error()));
  // The folder is deleted with everything in it, so it must be one reserved for this work. Blobs
  // from an earlier run in the same folder lose their files here.
  remove_all_quietly(work_dir);

  // These pointers refer into package->entries, so the package must stay alive and unchanged until
  // the function ends.
  std::vector<const release_package::PackageEntry*> audio;
  const release_package::PackageEntry* cover_entry = nullptr;
  for (const auto& entry : package->entries) {
    if (entry.kind == release_package::EntryKind::Audio) audio.push_back(&entry);
    // The first cover entry wins; later ones are ignored.
    if (entry.kind == release_package::EntryKind::Cover && !cover_entry) cover_entry = &entry;
  }

  PreparedBlobs prepared;
  const uint64_t total = audio.size();
  for (uint64_t i = 0; i < total; ++i) {
    const auto& entry = *audio[i];
    if (stop.load()) {
      remove_all_quietly(work_dir);
      return std::unexpected(ShareError::cancelled());
    }
    // Sent before the track is processed, so done counts finished tracks: three tracks report 0, 1
    // and 2 of 3, and no 3 of 3 is sent from here.
    progress({project_id, "preparing", i, total});
    const auto* source = std::get_if<releases::OpenedSource>(&entry.content);
    if (!source) return std::unexpected(ShareError::local(fmt::format("{} is not an audio file entry.", entry.name)));
    const std::string leaf = leaf_of(entry.name);
    if (auto error = private_paths::create_private_directories(work_dir))
      return std::unexpected(ShareError::local(
          fmt::format("Failed to prepare {} for sharing: {} (os error {})", leaf, error.message(), error.value())));

    // The final name depends on the digest, which is known only after encoding, so the output
    // starts under a temporary name: "01 Intro.wav" becomes ".01 Intro.wav.mp3.part".
    const fs::path part = work_dir / ("." + leaf + ".mp3.part");
    auto encoded = release_package::encode_stream_mp3(*source, part, [&stop] { return stop.load(); });
    if (!encoded) {
      remove_quietly(part);
      // The encoder also fails when it is told to stop, so the flag is read again to report a
      // cancellation instead of an encoding error. A cancellation clears the whole folder, a real
      // error only the partial file.
      if (stop.load()) {
        remove_all_quietly(work_dir);
        return std::unexpected(ShareError::cancelled());
      }
      return std::unexpected(ShareError::local(encoded.error()));
    }
    auto hashed = hash_file(part);
    if (!hashed) {
      remove_quietly(part);
      return std::unexpected(hashed.error());
    }
    // Naming by digest makes equal content meet at one path. The rename below stays within
    // work_dir, so a file under its final name is fully encoded.
    const fs::path final_path = work_dir / (hashed->digest + ".mp3");
    std::error_code exists_error;
    if (fs::exists(final_path, exists_error)) {
      remove_quietly(part);  // an identical copy made for an earlier entry
    } else if (::rename(part.c_str(), final_path.c_str()) != 0) {
      return std::unexpected(
          ShareError::local(fmt::format("Failed to prepare {} for sharing: {}", leaf, os_error_text(errno))));
    }
    // Each audio entry gets its own record even when the file is shared: three tracks of which two
    // encode identically give three records but two files. Code that uses the records must not
    // delete a file after its first use.
    prepared.audio.emplace_back(entry.name, LocalBlob{final_path, hashed->digest, "audio/mpeg", hashed->size});
  }

  if (cover_entry) {
    // The cover is expected as bytes in memory, unlike audio, which comes as an opened source;
    // other content is an error.
    const auto* bytes = std::get_if<std::string>(&cover_entry->content);
    if (!bytes) return std::unexpected(ShareError::local("The cover image could not be read."));
    auto type = cover_content_type(cover_entry->name);
    if (!type) return std::unexpected(ShareError::local("The cover image type is not supported."));
    Sha256 sha;
    sha.update(bytes->data(), bytes->size());
    // Carries the image bytes themselves where the audio blobs carry a path, so the cover does not
    // depend on work_dir.
    prepared.cover = LocalBlob{*bytes, sha.hex(), *type, bytes->size()};
  }
  return prepared;
}

}  // namespace tavrin::share_commands
