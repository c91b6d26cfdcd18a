// libcurl, loaded when the first HTTP client is made rather than at program start: with its TLS,
// LDAP, SSH and Kerberos dependencies it is some thirty libraries that every start of the program
// and of tavrin-cli would otherwise map and relocate for nothing. Call its functions through
// these; when it cannot be loaded, `easy_init` makes no client and the callers' "could not start"
// paths answer.
#pragma once

#include <curl/curl.h>

#include "core/shared_library.hpp"

namespace tavrin::libcurl {

#define TAVRIN_CURL_FUNCTIONS(X)                                                                          \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_perform) X(curl_easy_setopt)      \
  X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all) X(curl_mime_init) \
  X(curl_mime_free) X(curl_mime_addpart) X(curl_mime_name) X(curl_mime_filename) X(curl_mime_type)         \
  X(curl_mime_data)

struct Api {
  TAVRIN_CURL_FUNCTIONS(TAVRIN_FUNCTION_POINTER)
};

// The loaded functions, or null when the library or one of them is missing. Loaded (and its
// process-wide set-up run) once per process; safe from any thread.
const Api* api();

// A new client, or null when the library could not be loaded. Everything below is only ever
// called with what this (and the other makers) returned, so the library is loaded by then.
CURL* easy_init();
void easy_cleanup(CURL* handle);
CURLcode easy_perform(CURL* handle);
const char* easy_strerror(CURLcode code);
curl_slist* slist_append(curl_slist* list, const char* text);  // null when not loaded
void slist_free_all(curl_slist* list);
curl_mime* mime_init(CURL* handle);
void mime_free(curl_mime* mime);
curl_mimepart* mime_addpart(curl_mime* mime);
CURLcode mime_name(curl_mimepart* part, const char* name);
CURLcode mime_filename(curl_mimepart* part, const char* name);
CURLcode mime_type(curl_mimepart* part, const char* type);
CURLcode mime_data(curl_mimepart* part, const char* data, size_t size);

// The option's one argument is passed on as given, as a direct call would.
template <typename Value>
CURLcode easy_setopt(CURL* handle, CURLoption option, Value value) {
  return api()->curl_easy_setopt(handle, option, value);
}

template <typename Answer>
CURLcode easy_getinfo(CURL* handle, CURLINFO info, Answer* answer) {
  return api()->curl_easy_getinfo(handle, info, answer);
}

}  // namespace tavrin::libcurl
