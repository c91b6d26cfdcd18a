/*
 * Checks the parts of a release package and gathers them as an ordered list of named entries.
 * `build` takes ownership of the page, comments, manifest, cover and audio list, and the first
 * check that fails ends it with a message and no package. Text and image bytes are moved into
 * their entries, while an audio entry holds an open file instead of its contents. Repeated source
 * paths share one open file through a map that lives for a single call.
 */
#include "releases/release_package.hpp"

#include <array>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "releases/audio_source.hpp"
#include "releases/organizer_audio.hpp"

namespace tavrin::release_package {
namespace {

// Changes only A to Z and doesn't consult the locale; other bytes, including those of multi-byte
// characters, stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text after the last "." of a name, when that "." is not the name's first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "cover.PNG" gives "PNG", ".png" gives none, and "cover." gives an empty text that matches no
  // image type.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Accepts every event and keeps the parser's message: the manifest is only checked, never
// built into a value, so its size and nesting cost no memory and no recursion.
struct ValidityCheck : nlohmann::json_sax<nlohmann::json> {
  std::string message;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    // Kept because returning false ends the parse and sax_parse itself reports no more than
    // failure; check_manifest quotes this text.
    message = error.what();
    return false;
  }
};

std::expected<void, std::string> check_manifest(const std::string& manifest) {
  // The size is tested first, so an oversized text is never parsed; exactly 2,000,000 bytes still
  // passes.
  if (manifest.size() > MAX_MANIFEST_BYTES) return std::unexpected("The share manifest is unexpectedly large.");
  ValidityCheck check;
  if (!nlohmann::json::sax_parse(manifest, &check))
    return std::unexpected(fmt::format("Share manifest is not valid JSON: {}", check.message));
  return {};
}

bool cover_name_supported(std::string_view name) {
  static constexpr std::array<std::string_view, 4> TYPES = {"png", "jpg", "jpeg", "webp"};
  if (!safe_preview_leaf(name)) return false;
  auto extension = extension_of(name);
  return extension && std::ranges::find(TYPES, ascii_lower(*extension)) != TYPES.end();
}

// The mix file itself, opened now and kept open for the writer: a link anywhere on its path could
// put any readable file of this computer into a package someone else receives, and a folder or a
// pipe named like a mix is no mix. A path given again shares the first descriptor.
using OpenedPaths = std::map<std::string, std::shared_ptr<const regular_file::OpenFile>>;
std::expected<releases::OpenedSource, std::string> open_audio_entry(const std::string& path, OpenedPaths& opened_paths) {
  if (!releases::is_audio_export(path))
    return std::unexpected(fmt::format("Audio source is missing or unsupported: {}", path));
  // The key is the path text as given, so two spellings of one path are opened separately.
  if (auto known = opened_paths.find(path); known != opened_paths.end()) return releases::OpenedSource{path, known->second};
  auto opened = releases::open_audio_source(path);
  if (opened) {
    // The map and the entry own the file jointly: when `build` returns, the map goes and the
    // entries keep the file open.
    auto shared = std::make_shared<const regular_file::OpenFile>(std::move(*opened));
    opened_paths.emplace(path, shared);
    return releases::OpenedSource{path, std::move(shared)};
  }
  // A system failure is reported in the same words as an unsupported type; the other reasons get
  // their own text.
  if (opened.error().reason == releases::RefusedSource::System)
    return std::unexpected(fmt::format("Audio source is missing or unsupported: {}", path));
  return std::unexpected(releases::source_failure_text(opened.error(), path));
}

}  // namespace

bool safe_preview_leaf(std::string_view name) {
  // ".." is refused anywhere in the name, so "mix..final.wav" fails as well as a bare "..". The
  // length counts bytes, so 61 two-byte characters are already too long.
  return !name.empty() && name.size() <= MAX_LEAF_BYTES && name.find("..") == std::string_view::npos &&
         name.find_first_of("/\\") == std::string_view::npos && name != ".";
}

std::expected<ReleasePackage, std::string> build(std::string html, std::string comments,
                                                 std::optional<std::string> manifest,
                                                 std::optional<OrganizerPreviewAsset> cover,
                                                 std::vector<OrganizerPreviewFile> files) {
  if (comments.size() > MAX_COMMENTS_BYTES) return std::unexpected("The comments document is unexpectedly large.");
  if (manifest)
    if (auto checked = check_manifest(*manifest); !checked) return std::unexpected(checked.error());

  ReleasePackage package;
  package.entries.reserve(4 + files.size());
  package.entries.push_back({"index.html", std::move(html), EntryKind::Page});
  package.entries.push_back({"comments.txt", std::move(comments), EntryKind::Comments});
  if (manifest) package.entries.push_back({"manifest.json", std::move(*manifest), EntryKind::Manifest});

  if (cover) {
    // Name and size are checked before the moves below, after which neither string can be relied
    // on.
    if (!cover_name_supported(cover->file_name))
      return std::unexpected("The cover filename is not safe or supported.");
    if (cover->bytes.size() > MAX_COVER_BYTES) return std::unexpected("The cover image is unexpectedly large.");
    package.entries.push_back({std::move(cover->file_name), std::move(cover->bytes), EntryKind::Cover});
  }

  OpenedPaths opened_paths;
  for (auto& file : files) {
    // The leaf is checked alone, because the "audio/" prefix is added here: "01.wav" becomes the
    // entry "audio/01.wav".
    if (!safe_preview_leaf(file.output_name))
      return std::unexpected(fmt::format("Unsafe preview audio filename: {}", file.output_name));
    auto source = open_audio_entry(file.source_path, opened_paths);
    if (!source) return std::unexpected(source.error());
    package.entries.push_back({"audio/" + file.output_name, std::move(*source), EntryKind::Audio});
  }
  return package;
}

}  // namespace tavrin::release_package
