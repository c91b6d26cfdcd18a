/*
 * Installs a package as a version folder beside the running one and switches the `current` link to
 * it. The archive is unpacked into a hidden folder under the install root, checked and synced,
 * then renamed to its version name; only after that is `current` replaced. A failure before the
 * switch therefore leaves `current` on the version it named. Members are created relative to open
 * folder descriptors, and links are checked both by their text and by where they lead. Old
 * versions and leftovers are cleared by a separate call.
 */
#include "setup/updater_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/app_context.hpp"

namespace tavrin::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view UNPACK_PREFIX = ".unpacking-";
constexpr std::string_view LINK_PREFIX = ".current-";
constexpr size_t MEMBER_PIECE_BYTES = 1u << 20;

std::string os_error(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// The name becomes a single folder under the root: a slash would make it a path, and a leading dot
// would mix it up with the hidden working names.
bool is_version_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         config::parse_version(name).has_value();
}

// Owns one descriptor and closes it on destruction; -1 means none. Move assignment swaps, so the
// descriptor held before is closed when the source object goes.
struct Fd {
  int fd = -1;
  explicit Fd(int value = -1) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Splits at slashes and drops empty and "." parts, so "a//b/./c" gives a, b, c. A ".." is kept for
// the callers to judge.
std::vector<std::string> components(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// A member name stays inside when it is relative and never steps up.
bool stays_inside(std::string_view name) {
  // Backslashes are refused outright. So is "a/../b", although it would end up inside, and a name
  // such as "./" that leaves no component.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  for (const auto& part : components(name))
    if (part == "..") return false;
  return !components(name).empty();
}

// A link target stays inside when, read from the link's own folder, it never climbs above the top.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Starts at the number of folders above the link. For "lib/x/a" that is 2: target "../../b" goes
  // 1, 0, 1 and passes, while "../../../b" reaches -1 and is refused.
  long depth = static_cast<long>(link_parts.size()) - 1;
  for (const auto& part : components(target)) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

// Opens (creating as needed) the folder of a member, never following a link on the way.
std::expected<Fd, std::string> open_folder(int top, const std::vector<std::string>& parts, size_t count) {
  // A duplicate, because the Fd closes what it holds and the caller still needs its own descriptor
  // of the top folder.
  Fd current(::dup(top));
  for (size_t i = 0; i < count; ++i) {
    // An existing entry is accepted here whatever it is; the openat below then fails if it is a
    // file or a link, so a member cannot be written through a link unpacked earlier.
    if (::mkdirat(current.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
    Fd next(::openat(current.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return std::unexpected(os_error(errno));
    // After the swap, next holds the parent folder and closes it at the end of this round.
    current = std::move(next);
  }
  return current;
}

using Member = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// write may take only part of the bytes, so the view shrinks by what was taken: if 4 of 10 go out,
// the next round offers the other 6. An interrupted call is repeated.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// The member streamed to its file in MEMBER_PIECE_BYTES pieces: a member of any size costs one
// piece of memory. Its length must be the one the archive states.
std::expected<void, std::string> write_member(int folder, const std::string& leaf, zip_file_t* member,
                                              zip_uint64_t size, bool executable, int fault) {
  // O_EXCL makes a second member of the same name fail instead of overwriting the first.
  Fd file(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
  if (file.fd < 0) return std::unexpected(os_error(errno));
  // An injected fault strikes after the file is created, so the failure leaves a partly filled
  // folder to clean up.
  if (fault) return std::unexpected(os_error(fault));
  std::vector<char> piece(MEMBER_PIECE_BYTES);
  zip_uint64_t written = 0;
  while (true) {
    zip_int64_t got = zip_fread(member, piece.data(), piece.size());
    if (got < 0) return std::unexpected("the member cannot be read");
    if (got == 0) break;
    written += static_cast<zip_uint64_t>(got);
    // Never past the stated length: the stated lengths are what the total was checked against.
    if (written > size) return std::unexpected("the member is longer than the package says");
    if (auto done = write_all(file.fd, std::string_view(piece.data(), static_cast<size_t>(got))); !done) return done;
  }
  if (written != size) return std::unexpected("the member is not as long as the package says");
  // The mode given to open is cut by the umask (0755 under 077 becomes 0700), so it is set again
  // here. The fsync puts the contents on disk before the version folder gets its final name.
  if (::fchmod(file.fd, executable ? 0755 : 0644) != 0 || ::fsync(file.fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

// A link's target, read whole (it is a path: at most PATH_MAX bytes).
std::expected<std::string, std::string> read_link_target(zip_file_t* member, zip_uint64_t size) {
  // A size equal to PATH_MAX is refused too, since the limit includes the terminating null.
  if (size >= PATH_MAX) return std::unexpected("the link is longer than a path");
  std::string target(static_cast<size_t>(size), '\0');
  if (zip_fread(member, target.data(), target.size()) != static_cast<zip_int64_t>(target.size()))
    return std::unexpected("the member cannot be read");
  return target;
}

// Every link unpacked, resolved as the system resolves it (through the other links), must land
// inside the folder: a link may climb through another link where its text alone stays inside.
std::expected<void, std::string> check_links_resolved(const fs::path& folder, const std::vector<std::string>& links) {
  // The resolved links are canonical paths, so the top must be canonical as well for the
  // comparison to mean anything.
  std::error_code error;
  const fs::path top = fs::canonical(folder, error);
  if (error) return std::unexpected(error.message());
  for (const auto& name : links) {
    fs::path resolved = fs::weakly_canonical(folder / name, error);
    // Relative to "/opt/t/.unpacking-a", the path "/opt/t/x" becomes "../x"; a leading ".." thus
    // marks a link that leaves the folder.
    auto inside = resolved.lexically_relative(top);
    if (error || inside.empty() || *inside.begin() == "..")
      return std::unexpected("the update package holds a link pointing outside its folder: \"" + name + "\"");
  }
  return {};
}

// Syncing a folder makes its entries, meaning names created in it or renamed into it, last through
// a power loss.
std::expected<void, std::string> sync_path(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

// Only folders need syncing here, since write_member has synced each file. The iterator does not
// visit the top folder itself, so that one is synced at the end.
std::expected<void, std::string> sync_tree(const fs::path& top) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error))
    if (it->is_directory(error) && !it->is_symlink(error))
      if (auto synced = sync_path(it->path()); !synced) return synced;
  if (error) return std::unexpected(error.message());
  return sync_path(top);
}

// The members' stated lengths added up before anything is written; each member is then held to
// its stated length, so an update never fills the disk however it was made.
std::expected<void, std::string> check_unpacked_size(zip_t* archive, zip_int64_t count) {
  uint64_t total = 0;
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
      continue;  // refused as unreadable when its turn comes
    // Each length is capped at one byte over the limit, which is enough to be refused and keeps a
    // huge stated length from wrapping the sum round to a small one.
    total += std::min<uint64_t>(stat.size, MAX_UNPACKED_BYTES + 1);
    if (total > MAX_UNPACKED_BYTES)
      return std::unexpected("the update package unpacks to more than " + std::to_string(MAX_UNPACKED_BYTES >> 20) +
                             " MiB, more than any version of Tavrin takes; it was not installed");
  }
  return {};
}

// Writes the members into the folder in archive order. Names are checked before anything is
// created for them, and the total size before the first member. The caller removes the folder on
// failure, so nothing is undone here.
std::expected<void, std::string> unpack(std::string_view package, const fs::path& folder, const WriteFault& fault) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads straight from the package, which must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (!source) return std::unexpected("the update package could not be opened");
  // The archive is only read, so it is closed with zip_discard, which writes nothing back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open_from_source(source, ZIP_RDONLY, &error), zip_discard);
  if (!archive) {
    // The archive takes over the source only when opening succeeds; after a failure it is still
    // ours to free.
    zip_source_free(source);
    std::string text = std::string("the update package is not a readable archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  Fd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.fd < 0) return std::unexpected(os_error(errno));

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (auto fits = check_unpacked_size(archive.get(), count); !fits) return fits;

  std::vector<std::string> links;
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    std::string name = raw_name ? raw_name : "";
    if (!stays_inside(name)) return std::unexpected("the update package holds a member outside its folder: \"" + name + "\"");
    auto parts = components(name);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0, &system, &attributes);
    // Unix archives keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755, an
    // executable regular file. For other systems the mode is 0, and the member is written as a
    // plain file without execute permission.
    mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    bool is_folder = name.back() == '/' || S_ISDIR(mode);
    if (is_folder) {
      if (auto opened = open_folder(top.fd, parts, parts.size()); !opened) return std::unexpected(opened.error());
      continue;
    }

    zip_stat_t stat;
    const std::string unreadable = "the update package's member \"" + name + "\" cannot be read";
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
      return std::unexpected(unreadable);
    Member member(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0), zip_fclose);
    if (!member) return std::unexpected(unreadable);

    // Creates missing parents, so an archive need not list folders ahead of their files. There is
    // at least one part, as stays_inside refuses a name without any.
    auto parent = open_folder(top.fd, parts, parts.size() - 1);
    if (!parent) return std::unexpected(parent.error());
    if (S_ISLNK(mode)) {
      auto target = read_link_target(member.get(), stat.size);
      if (!target) return std::unexpected(unreadable);
      // Tests the text alone, before the link exists; where it really leads is tested at the end.
      if (!link_stays_inside(parts, *target))
        return std::unexpected("the update package holds a link pointing outside its folder: \"" + name + "\"");
      if (::symlinkat(target->c_str(), parent->fd, parts.back().c_str()) != 0) return std::unexpected(os_error(errno));
      links.push_back(name);
      continue;
    }
    // Devices, pipes and sockets are refused; a mode of 0 says nothing about the type and passes
    // as a regular file.
    if (mode != 0 && !S_ISREG(mode)) return std::unexpected("the update package holds a special file: \"" + name + "\"");
    int injected = fault ? fault(name) : 0;
    if (auto written = write_member(parent->fd, parts.back(), member.get(), stat.size, (mode & 0111) != 0, injected);
        !written)
      return std::unexpected("writing \"" + name + "\" failed: " + written.error());
  }
  // Has to wait until every member is in place, because a link may pass through another that comes
  // later in the archive.
  return check_links_resolved(folder, links);
}

std::string current_target(const fs::path& root) {
  // Gives the last component of what `current` points to. An unreadable link gives an empty
  // string, which equals no valid version name.
  std::error_code error;
  auto target = fs::read_symlink(root / "current", error);
  return error ? std::string() : target.filename().string();
}

}  // namespace

// Recognises an installed copy by its shape: for "/opt/t/1.2.0/app", the folder must carry a
// version name and "/opt/t/current" must be a link leading to that same folder. If `current`
// already leads to another version, there is no layout.
std::optional<InstallLayout> installed_layout(const fs::path& executable) {
  if (executable.empty()) return std::nullopt;
  fs::path version_dir = executable.parent_path();
  fs::path root = version_dir.parent_path();
  std::error_code error;
  if (!is_version_name(version_dir.filename().string()) || !fs::is_symlink(root / "current", error)) return std::nullopt;
  // Compares the folders themselves rather than the link's text, so a relative and an absolute
  // link serve equally well.
  if (!fs::equivalent(root / "current", version_dir, error) || error) return std::nullopt;
  return InstallLayout{root, version_dir, executable.filename().string()};
}

std::expected<fs::path, std::string> install_package(const InstallLayout& layout, std::string_view version,
                                                     std::string_view package, const WriteFault& fault) {
  if (!is_version_name(version)) return std::unexpected("the update's version \"" + std::string(version) + "\" cannot name a folder");
  // The working folder lies in the install root so that the later rename stays on one file system.
  // mkdtemp replaces the X characters in this string with the name it chose.
  std::string pattern = (layout.root / (std::string(UNPACK_PREFIX) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected("could not make a folder beside the installed copy: " + os_error(errno));
  // mkdtemp makes the folder accessible to its owner only. It will become the version folder
  // itself, so it is opened to other users for reading.
  fs::path unpacked = pattern;
  ::chmod(unpacked.c_str(), 0755);
  // For failures up to the placing of the version folder: removes the working folder and passes
  // the text on. Once the rename has succeeded, that path no longer exists.
  auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
    std::error_code ignored;
    fs::remove_all(unpacked, ignored);  // our own hidden folder, made above
    return std::unexpected(std::move(text));
  };

  if (auto done = unpack(package, unpacked, fault); !done) return fail(done.error());
  std::error_code error;
  // symlink_status does not follow links, so a link bearing the program's name is not accepted as
  // the program.
  auto program = fs::symlink_status(unpacked / layout.program_name, error);
  if (error || !fs::is_regular_file(program) || (program.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return fail("the update package holds no program named \"" + layout.program_name + "\"");
  // Must come before the rename; otherwise a power loss could leave a folder with its final
  // version name but incomplete contents.
  if (auto synced = sync_tree(unpacked); !synced) return fail("syncing the new version failed: " + synced.error());

  // A folder of this version left by an earlier attempt gives way, unless it is the running one.
  fs::path target = layout.root / std::string(version);
  // A plain rename would silently replace an empty folder of that name; RENAME_NOREPLACE reports
  // it, so the checks below decide.
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST && errno != ENOTEMPTY) return fail("placing the new version failed: " + os_error(errno));
    // Besides the running folder, the one `current` names is kept, which may be an update
    // installed but not yet started. A link in the version's place is not touched either.
    if (fs::equivalent(target, layout.version_dir, error) || current_target(layout.root) == version ||
        fs::is_symlink(target, error))
      return fail("version " + std::string(version) + " is already installed");
    fs::remove_all(target, error);
    if (error || ::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
      return fail("placing the new version failed: " + os_error(errno));
  }

  // symlink cannot replace an existing name, so the link is made under a temporary name and
  // renamed over `current`. The rename is atomic: `current` names either the old version or the
  // new one at every moment. The target is the bare version name, relative to the root.
  fs::path link = layout.root / (std::string(LINK_PREFIX) + std::to_string(::getpid()));
  ::unlink(link.c_str());
  if (::symlink(std::string(version).c_str(), link.c_str()) != 0 || ::rename(link.c_str(), (layout.root / "current").c_str()) != 0) {
    std::string text = "switching to the new version failed: " + os_error(errno);
    ::unlink(link.c_str());
    return std::unexpected(text);  // the new folder stays; `current` still names the running version
  }
  // Makes both renames in the root durable. `current` has been switched by now, and an error here
  // does not switch it back.
  if (auto synced = sync_path(layout.root); !synced) return std::unexpected("syncing the install folder failed: " + synced.error());
  // The path goes through `current`, so starting it runs the version just installed.
  return layout.root / "current" / layout.program_name;
}

// Removes every version folder but the one in the layout, even a newer one, so it should be called
// only when the version to keep is the one running.
void remove_previous_versions(const InstallLayout& layout) {
  std::error_code error;
  std::string running = layout.version_dir.filename().string();
  // Paths are collected first, so the folder is not changed while it is being listed.
  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(layout.root, error)) {
    std::string name = entry.path().filename().string();
    bool old_version = is_version_name(name) && name != running;
    bool interrupted = name.starts_with(UNPACK_PREFIX) || name.starts_with(LINK_PREFIX);
    // A link that carries a version name is left alone, but a leftover temporary link is taken by
    // the branch below.
    if ((old_version || interrupted) && !entry.is_symlink(error)) leftovers.push_back(entry.path());
    else if (name.starts_with(LINK_PREFIX)) leftovers.push_back(entry.path());
  }
  // For a link, remove_all deletes the link and not what it points to. An error on one path does
  // not stop the rest.
  for (const auto& path : leftovers) fs::remove_all(path, error);
}

}  // namespace tavrin::updater
