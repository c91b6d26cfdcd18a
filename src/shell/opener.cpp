/*
 * Everything opens by URI through GIO's default-application launcher. Paths are first turned into
 * file URIs by file_uri, which also rejects relative ones. Revealing an item asks the file manager
 * over the session bus and falls back to open_path on the containing folder. Failures come back as
 * text for the caller to show.
 */
#include "shell/opener.hpp"

#include <filesystem>

#include "core/libgio.hpp"

namespace tavrin::shell {
namespace {

constexpr const char* NO_GIO = "the desktop's opener (GIO) could not be loaded";

std::expected<void, std::string> launch_uri(const char* uri) {
  const auto* gio = libgio::api();
  if (!gio) return std::unexpected("Could not open " + std::string(uri) + ": " + NO_GIO);
  GError* error = nullptr;
  if (gio->g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = error ? error->message : "no application is set up for it";
  if (error) g_error_free(error);
  return std::unexpected("Could not open " + std::string(uri) + ": " + text);
}

std::expected<std::string, std::string> file_uri(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::unexpected("Not an absolute path: " + path);
  const auto* gio = libgio::api();
  if (!gio) return std::unexpected(std::string(NO_GIO));
  GFile* file = gio->g_file_new_for_path(path.c_str());
  char* uri = gio->g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

std::expected<void, std::string> open_url(const std::string& url) { return launch_uri(url.c_str()); }

std::expected<void, std::string> open_path(const std::string& path) {
  std::error_code error;
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  // The error_code overload keeps a failing lookup from throwing; it is reported as a missing
  // item.
  if (!std::filesystem::exists(path, error)) return std::unexpected("No such file or folder: " + path);
  return launch_uri(uri->c_str());
}

std::expected<void, std::string> reveal_item_in_dir(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::unexpected("No such file or folder: " + path);
  // file_uri answered, so GIO is loaded.
  const auto* gio = libgio::api();
  // No session bus gives null, which leads to the folder fallback below.
  GDBusConnection* bus = gio->g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri->c_str());
    // Blocks the caller for up to 3000 ms. ShowItems takes an array of URIs and a startup id, left
    // empty here; building the tuple consumes `items`, so it needs no clearing. A null reply,
    // whether from an error or a timeout, also falls through.
    GVariant* reply = gio->g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  // No file manager answers on the bus: open the containing folder instead.
  auto parent = std::filesystem::path(path).parent_path();
  // For "/tmp/out/mix.wav" this opens "/tmp/out", with open_path checking again that the folder
  // exists.
  return open_path(parent.empty() ? std::string("/") : parent.string());
}

}  // namespace tavrin::shell
