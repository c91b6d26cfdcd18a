/*
 * Loads libcurl on first use and forwards calls to it through one process-wide table of function
 * pointers. Every wrapper reaches the table through api(), which triggers the load. Those that can
 * run without a client handle cope with a missing library; the others dereference the table
 * unchecked and rely on easy_init having succeeded.
 */
#include "core/libcurl.hpp"

#include <optional>

namespace tavrin::libcurl {
namespace {

std::optional<Api> load() {
  auto api = shared_library::load<Api>(
      "libcurl.so.4", [](void* library, Api& api) { return true TAVRIN_CURL_FUNCTIONS(TAVRIN_FIND_FUNCTION); });
  // libcurl's process-wide set-up is thread-safe since 7.84, so it can wait for the first client.
  if (!api || api->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
  return api;
}

}  // namespace

const Api* api() {
  // The static is initialised once even when threads race here, and a failed load is remembered
  // too, so it is not tried again.
  static const std::optional<Api> loaded = load();
  return loaded ? &*loaded : nullptr;
}

CURL* easy_init() { return api() ? api()->curl_easy_init() : nullptr; }

void easy_cleanup(CURL* handle) {
  // A null handle returns before api() is asked, so cleaning up after a failed start is harmless.
  if (handle) api()->curl_easy_cleanup(handle);
}

CURLcode easy_perform(CURL* handle) { return api()->curl_easy_perform(handle); }

const char* easy_strerror(CURLcode code) {
  return api() ? api()->curl_easy_strerror(code) : "the HTTP client library could not be loaded";
}

curl_slist* slist_append(curl_slist* list, const char* text) {
  return api() ? api()->curl_slist_append(list, text) : nullptr;
}

void slist_free_all(curl_slist* list) {
  if (list) api()->curl_slist_free_all(list);
}

curl_mime* mime_init(CURL* handle) { return api()->curl_mime_init(handle); }

void mime_free(curl_mime* mime) {
  if (mime) api()->curl_mime_free(mime);
}

curl_mimepart* mime_addpart(curl_mime* mime) { return api()->curl_mime_addpart(mime); }

CURLcode mime_name(curl_mimepart* part, const char* name) { return api()->curl_mime_name(part, name); }

CURLcode mime_filename(curl_mimepart* part, const char* name) { return api()->curl_mime_filename(part, name); }

CURLcode mime_type(curl_mimepart* part, const char* type) { return api()->curl_mime_type(part, type); }

CURLcode mime_data(curl_mimepart* part, const char* data, size_t size) {
  return api()->curl_mime_data(part, data, size);
}

}  // namespace tavrin::libcurl
