/*
 * Loads and saves the small settings file of the installer. Reading is lenient about the file as a
 * whole, since any failure yields default settings, but strict about its content, which
 * PrefsReader checks event by event. Writing goes through a temporary file that replaces the old
 * one, and its errors are returned with context. The two updating functions load, change one field
 * and save, so the other field is carried along.
 */
#include "setup/install_prefs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "setup/path_text.hpp"
#include "core/private_paths.hpp"

namespace tavrin::setup {
namespace {

using json = nlohmann::json;

// Reads the prefs without building a document, so that a repeated key can be refused.
class PrefsReader : public nlohmann::json_sax<json> {
 public:
  InstallPrefs prefs;

  // Null is a valid value for the root, meaning none is remembered, but makes the parse fail for
  // the completion flag.
  bool null() override { return scalar([&](Field f) { return f == Field::Root ? (prefs.library_root.reset(), true) : false; }); }
  bool boolean(bool value) override {
    return scalar([&](Field f) { return f == Field::Complete ? (prefs.onboarding_complete = value, true) : false; });
  }
  // Neither known field is a number, so a number is accepted only under an unknown key or inside a
  // skipped value.
  bool number_integer(number_integer_t) override { return scalar(refuse); }
  bool number_unsigned(number_unsigned_t) override { return scalar(refuse); }
  bool number_float(number_float_t, const string_t&) override { return scalar(refuse); }
  bool string(string_t& value) override {
    return scalar([&](Field f) { return f == Field::Root ? (prefs.library_root = value, true) : false; });
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Container::Object); }
  bool start_array(std::size_t) override { return open(Container::Array); }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& name) override {
    // Keys of nested objects belong to a skipped value and must not change the current field.
    if (depth_ != 1) return true;
    // Unknown keys count too: any key given twice at the top level ends the parse.
    if (!seen_.insert(name).second) return false;
    current_ = name == "library_root" ? Field::Root : name == "onboarding_complete" ? Field::Complete : Field::Unknown;
    return true;
  }
  // Returning false makes sax_parse report failure through its result.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Container { Object, Array };
  enum class Field { Root, Complete, Unknown };
  static bool refuse(Field) { return false; }

  // The field the next value at the top level fills.
  std::optional<Field> next_field() {
    // An object names its fields, whereas a top-level array fills them by position: ["/music",
    // true] sets the root, then the flag. A shorter array leaves the rest at their defaults.
    if (top_ == Container::Object) return current_;
    switch (index_++) {
      case 0: return Field::Root;
      case 1: return Field::Complete;
      default: return std::nullopt;  // longer arrays are refused
    }
  }

  template <class Assign>
  bool scalar(Assign assign) {
    // A bare value such as `true` is not a settings document.
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;  // inside a skipped value
    auto field = next_field();
    if (!field) return false;
    return *field == Field::Unknown ? true : assign(*field);
  }

  bool open(Container kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1) {
      auto field = next_field();
      // Both known fields hold plain values, so an object or array is allowed only under an
      // unknown key, where its contents are then skipped by depth.
      if (!field || *field != Field::Unknown) return false;
    }
    ++depth_;
    return true;
  }

  // Containers now open; 1 means directly inside the top-level object or array.
  int depth_ = 0;
  Container top_ = Container::Object;
  Field current_ = Field::Unknown;
  size_t index_ = 0;
  std::set<std::string> seen_;
};

std::expected<void, std::string> write_replacing(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary file sits in the same folder, because a rename replaces its target atomically
  // only within one file system.
  auto temporary = path;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_paths::PRIVATE_FILE_MODE);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // Takes the error number by value, since close and unlink may overwrite errno before the text is
  // made.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  };
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    // A write may take only part of the bytes; the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // Does not use `fail`, which would close the descriptor again: Linux releases it even when close
  // reports an error.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  }
  // The rename itself must survive a crash too.
  if (int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> prefs_path(const InstallPlaces& places) {
  if (!places.app_data_dir)
    return std::unexpected(ctx(places.app_data_dir.error(), "APP_DATA_DIR", "Finding Tavrin's settings folder"));
  return *places.app_data_dir / INSTALL_PREFS_FILE_NAME;
}

std::optional<InstallPrefs> parse_install_prefs(std::string_view text) {
  PrefsReader reader;
  // The last argument makes the parser refuse anything but whitespace after the document.
  if (!json::sax_parse(text, &reader, json::input_format_t::json, true)) return std::nullopt;
  return reader.prefs;
}

std::string serialize_install_prefs(const InstallPrefs& prefs) {
  // The path is the only value that needs quoting and escaping, so the library writes it and the
  // fixed layout around it is plain text. Unknown keys met on loading are not written back.
  std::string root = prefs.library_root
                         ? json(*prefs.library_root).dump(-1, ' ', false, json::error_handler_t::replace)
                         : "null";
  return "{\n  \"library_root\": " + root + ",\n  \"onboarding_complete\": " +
         (prefs.onboarding_complete ? "true" : "false") + "\n}";
}

InstallPrefs load_install_prefs(const InstallPlaces& places) {
  auto path = prefs_path(places);
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  std::string text = buffer.str();
  if (!is_valid_utf8(text)) return {};
  // An empty file ends up here as well: it is no JSON document, so the defaults are returned.
  return parse_install_prefs(text).value_or(InstallPrefs{});
}

std::expected<void, std::string> save_install_prefs(const InstallPlaces& places, const InstallPrefs& prefs) {
  auto path = prefs_path(places);
  if (!path) return std::unexpected(path.error());
  // On a first run the folder may not exist yet, and the temporary file could not be created
  // without it.
  std::error_code error = private_paths::create_private_directories(path->parent_path());
  if (error)
    return std::unexpected(ctx_file(os_error_text(error), "INSTALL_PREFS_WRITE", "Creating Tavrin's settings folder",
                                    path->parent_path().string()));
  if (auto written = write_replacing(*path, serialize_install_prefs(prefs)); !written)
    return std::unexpected(
        ctx_file(written.error(), "INSTALL_PREFS_WRITE", "Saving the install settings", path->string()));
  return {};
}

std::expected<void, std::string> complete_onboarding(const InstallPlaces& places) {
  auto prefs = load_install_prefs(places);
  prefs.onboarding_complete = true;
  return save_install_prefs(places, prefs);
}

std::expected<void, std::string> remember_library_root(const InstallPlaces& places,
                                                       const std::filesystem::path& root) {
  auto prefs = load_install_prefs(places);
  prefs.library_root = path_text(root);
  return save_install_prefs(places, prefs);
}

}  // namespace tavrin::setup
