/*
 * Performs one blocking HTTPS GET through libcurl and returns the body as a string. http_get sets
 * up the handle and hands on_data a Transfer, the state both share during the call: the callback
 * gathers the body, reports progress and records whether the size limit was passed. Afterwards
 * http_get turns the outcome into a text, looking at the size limit first, then at transport
 * errors, then at the HTTP status.
 */
#include "setup/updater_http.hpp"

#include <memory>

#include "core/libcurl.hpp"

namespace tavrin::updater {
namespace {

struct Transfer {
  const HttpRequest* request = nullptr;
  const HttpLimits* limits = nullptr;
  CURL* curl = nullptr;
  std::string body;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t length = size * count;
  long status = 0;
  libcurl::easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  // Returning the full length tells libcurl the piece was handled, so the transfer ends normally
  // and http_get can report the status.
  if (status < 200 || status > 299) return length;  // an error page is read and dropped
  // The sum is tested before appending, so the body never grows past the limit: with a limit of
  // 1048576, a body of 1048000 bytes refuses a piece of 1000.
  if (transfer.limits->max_bytes && transfer.body.size() + length > transfer.limits->max_bytes) {
    transfer.too_large = true;
    // Taking fewer bytes than offered makes libcurl abort with a write error; the flag set above
    // keeps the real reason.
    return 0;
  }
  transfer.body.append(data, length);
  if (transfer.request->on_piece) {
    // libcurl reports -1 when the server announced no length, which is passed on as nullopt.
    curl_off_t announced = -1;
    libcurl::easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    transfer.request->on_piece(length, announced >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(announced))
                                                      : std::nullopt);
  }
  return length;
}

// Failures of reaching or hearing from the server: the interface words these as "offline".
bool is_network_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string status_text(long status) {
  static const std::pair<long, const char*> reasons[] = {
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {408, "Request Timeout"}, {410, "Gone"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  std::string text = std::to_string(status);
  for (const auto& [code, reason] : reasons)
    if (code == status) return text + " " + reason;
  // A status outside the table is given as its bare number.
  return text;
}

std::expected<std::string, std::string> http_get(const HttpRequest& request, const HttpLimits& limits) {
  std::unique_ptr<CURL, decltype(&libcurl::easy_cleanup)> curl(libcurl::easy_init(), libcurl::easy_cleanup);
  if (!curl) return std::unexpected("the HTTP client could not start");
  Transfer transfer{&request, &limits, curl.get(), {}, false};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  if (!request.accept.empty()) headers = libcurl::slist_append(headers, ("Accept: " + request.accept).c_str());
  // libcurl keeps only the pointer to this list, so the list has to live until the transfer is
  // over.
  std::unique_ptr<curl_slist, decltype(&libcurl::slist_free_all)> header_list(headers, libcurl::slist_free_all);

  CURL* handle = curl.get();
  libcurl::easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // This binds the first address as well as redirects, so a package address from the manifest that
  // is not https fails here.
  libcurl::easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  libcurl::easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  libcurl::easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  libcurl::easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts, which matters in a program with several
  // threads.
  libcurl::easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  libcurl::easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  if (limits.total_timeout_s) libcurl::easy_setopt(handle, CURLOPT_TIMEOUT, limits.total_timeout_s);
  libcurl::easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  libcurl::easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  if (limits.max_bytes) libcurl::easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  if (!limits.ca_file.empty()) libcurl::easy_setopt(handle, CURLOPT_CAINFO, limits.ca_file.c_str());
  libcurl::easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
  libcurl::easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  libcurl::easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  libcurl::easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
  libcurl::easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = libcurl::easy_perform(handle);
  // Comes before the general error branch, because an abort by on_data would otherwise read as a
  // plain write error.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(limits.too_large_text);
  if (code != CURLE_OK) {
    // The buffer stays empty when libcurl has no detail to add; the generic text for the code then
    // stands in.
    std::string detail = error_text[0] ? error_text : libcurl::easy_strerror(code);
    if (is_network_failure(code)) return std::unexpected("network error: " + detail);
    return std::unexpected(detail);
  }
  long status = 0;
  libcurl::easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error status still counts as CURLE_OK for libcurl, so it has to be tested separately.
  if (status < 200 || status > 299) return std::unexpected(request.failed_status_prefix + status_text(status));
  return std::move(transfer.body);
}

}  // namespace tavrin::updater
