/*
 * Saves a release package in stages: check the target name, build the package, check the folder
 * and entry count, write a temporary file, rename it over the target. Everything that can be
 * refused without touching the disk's contents comes before the temporary file exists, so only the
 * last two stages have something to clean up. Coded errors tell a failed build, write and rename
 * apart.
 */
#include "releases/preview_export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/command_error.hpp"
#include "core/file_replacement.hpp"
#include "core/utf8.hpp"

namespace tavrin::release_package {
namespace {

namespace fs = std::filesystem;

// Only the part after the last dot counts, with ASCII case ignored: "mix.tar.ZIP" passes and
// "mix.zip.bak" does not. A bare ".zip" has its dot at position 0 and is refused.
bool is_zip_target(const fs::path& target) {
  const std::string name = target.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (extension.size() != 3 || !utf8::is_valid(extension)) return false;
  std::string lower(extension);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "zip";
}

// stat follows symbolic links, so a link to a folder is accepted. A bare "mix.zip" has an empty
// parent path and is refused instead of meaning the working directory.
bool is_existing_folder(const fs::path& folder) {
  struct stat info {};
  return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The result names only the temporary file; the rename still goes to the exact target. A name that
// passed is_zip_target reaches the fallback only through invalid UTF-8 before its extension.
std::string temporary_base_name(const fs::path& target) {
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return "tavrin-preview.zip";
  return name;
}

}  // namespace

std::expected<std::string, std::string> export_preview(PreviewRequest request, const BetweenPasses& between_passes) {
  const fs::path target(request.output_path);
  if (!is_zip_target(target)) return std::unexpected(NOT_A_ZIP);

  // The request's contents are moved out here, but output_path stays intact because the later
  // errors and the return value use it.
  auto package = build(std::move(request.html), std::move(request.comments), std::move(request.manifest),
                       std::move(request.cover), std::move(request.files));
  if (!package) return std::unexpected(ctx(package.error(), BUILD_CODE, BUILD_ACTION));

  const fs::path folder = target.parent_path();
  if (!is_existing_folder(folder)) return std::unexpected(NO_EXISTING_LOCATION);

  // Failures name the package the producer chose: the temporary file is ours and is gone by then.
  const std::string base = temporary_base_name(target);
  if (auto fits = check_entry_count(*package); !fits)
    return std::unexpected(ctx_file(fits.error(), WRITE_CODE, WRITE_ACTION, request.output_path));
  // Created in the target's own folder because a rename cannot cross file systems.
  auto temporary = file_replacement::create_temporary(folder, base, 0666);
  if (!temporary)
    return std::unexpected(ctx_file(fmt::format("Failed to create release package: {}", temporary.error()),
                                    WRITE_CODE, WRITE_ACTION, request.output_path));

  auto written = write_zip_to(temporary->file.get(), *package, between_passes);
  // write_zip_to leaves the descriptor with its caller, so it is let go here, before either the
  // unlink or the rename.
  temporary->file = regular_file::OpenFile();
  if (!written) {
    ::unlink(temporary->path.c_str());
    return std::unexpected(ctx_file(written.error(), WRITE_CODE, WRITE_ACTION, request.output_path));
  }
  if (auto renamed = file_replacement::rename_over(temporary->path, target); !renamed) {
    ::unlink(temporary->path.c_str());
    return std::unexpected(ctx_file(os_error_text(renamed.error()), FINISH_CODE, FINISH_ACTION, request.output_path));
  }
  return request.output_path;
}

}  // namespace tavrin::release_package
