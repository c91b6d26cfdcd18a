/*
 * Turns the cover and files entries of a command's parsed arguments into the structs a release
 * package is built from. Both readers check the shape step by step and stop at the first mismatch,
 * so a bad element discards whatever was collected before it. Inner checks yield plain detail
 * text, which each reader's local lambda wraps into a failure naming the command and the argument.
 */
#include "releases/preview_args.hpp"

namespace tavrin::releases {

using commands::json;

namespace {

// A null value counts as a wrong type, not as a missing field; an empty string is accepted.
std::expected<std::string, std::string> string_field(const json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!found->is_string()) return commands::detail::wrong(*found, "a string");
  return found->get<std::string>();
}

}  // namespace

std::expected<std::optional<release_package::OrganizerPreviewAsset>, commands::CommandFailure> preview_cover_arg(
    const json& args, std::string_view command) {
  auto found = args.find("cover");
  // No cover is a success holding an empty optional, so callers test the result first and the
  // optional second.
  if (found == args.end() || found->is_null()) return std::nullopt;
  auto invalid = [command](std::string_view detail) {
    return std::unexpected(commands::detail::invalid(command, "cover", detail));
  };
  if (!found->is_object()) return invalid(commands::detail::wrong(*found, "struct OrganizerPreviewAsset").error());
  auto name = string_field(*found, "fileName");
  if (!name) return invalid(name.error());
  auto bytes = found->find("bytes");
  if (bytes == found->end()) return invalid("missing field `bytes`");
  if (!bytes->is_array()) return invalid(commands::detail::wrong(*bytes, "a sequence").error());
  release_package::OrganizerPreviewAsset cover{std::move(*name), {}};
  cover.bytes.reserve(bytes->size());
  for (const auto& byte : *bytes) {
    // The type test must come first, since get throws on a value that is not a number. A fraction
    // such as 3.0 is refused, and 18446744073709551615 converts to -1 and fails the lower bound.
    if (!byte.is_number_integer() || byte.get<int64_t>() < 0 || byte.get<int64_t>() > 255)
      return invalid(commands::detail::wrong(byte, "u8").error());
    cover.bytes.push_back(static_cast<char>(byte.get<int64_t>()));
  }
  return cover;
}

std::expected<std::vector<release_package::OrganizerPreviewFile>, commands::CommandFailure> preview_files_arg(
    const json& args, std::string_view command) {
  auto found = args.find("files");
  auto invalid = [command](std::string_view detail) {
    return std::unexpected(commands::detail::invalid(command, "files", detail));
  };
  // Unlike the cover, the list is required: null falls through to the array check and is refused,
  // while an empty array gives an empty vector.
  if (found == args.end()) return invalid(fmt::format("command {} missing required key files", command));
  if (!found->is_array()) return invalid(commands::detail::wrong(*found, "a sequence").error());
  std::vector<release_package::OrganizerPreviewFile> files;
  for (const auto& item : *found) {
    if (!item.is_object()) return invalid(commands::detail::wrong(item, "struct OrganizerPreviewFile").error());
    auto source = string_field(item, "sourcePath");
    if (!source) return invalid(source.error());
    auto output = string_field(item, "outputName");
    if (!output) return invalid(output.error());
    files.push_back({std::move(*source), std::move(*output)});
  }
  return files;
}

}  // namespace tavrin::releases
