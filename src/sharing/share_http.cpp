/*
 * Carries out the share service's HTTP requests through libcurl. Calls with JSON go through
 * `send`, which returns a reply of whatever status, and then `read`, which turns it into a value
 * or an error; put_blob sends file contents straight to an upload address and does both steps
 * itself. Both paths share common_options, which ties the timeouts, the reply limit and the stop
 * flags to a transfer, and transfer_failure, which must be asked before the status is read. Each
 * request uses a handle of its own. Once cancel_all_requests has been called, later requests fail
 * as cancelled too.
 */
#include "sharing/share_http.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "core/libcurl.hpp"
#include "core/regular_file.hpp"
#include "sharing/share_service_address.hpp"

namespace tavrin::share_client {

namespace {

constexpr std::size_t UPLOAD_PIECE_BYTES = 4096;
constexpr const char* UNEXPECTED_UPLOAD = "Tavrin's share service asked for an unexpected upload address.";
// A beginning only: the functions that use it append what is wrong with the reply.
constexpr const char* UNREADABLE_REPLY = "Tavrin's share service sent a reply Tavrin can't read: ";

// Raised once at shutdown; every transfer watches it beside its own stop flag.
std::atomic<bool> all_cancelled{false};

// The host must be followed by the end, a slash or a port, so "localhost:8080/x" passes while
// "localhost.example" fails at the dot. A bare prefix test would accept both.
bool is_loopback_http(std::string_view address) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
    if (!address.starts_with(host)) continue;
    std::string_view rest = address.substr(host.size());
    if (rest.empty() || rest.front() == '/') return true;
    if (rest.front() != ':') continue;
    rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    // At least one digit, then the end or a slash: ":8080/x" passes, ":" and ":80a" don't.
    if (digits > 0 && (digits == rest.size() || rest[digits] == '/')) return true;
  }
  return false;
}

// Checks only that something stands where the host begins; the rest of the address is left to
// libcurl. The scheme has to be in lower case.
bool is_https_with_host(std::string_view address) {
  constexpr std::string_view SCHEME = "https://";
  if (!address.starts_with(SCHEME)) return false;
  std::string_view rest = address.substr(SCHEME.size());
  return !rest.empty() && rest.front() != '/' && rest.front() != ':' && rest.front() != '?' && rest.front() != '#';
}

TransportFailure transport_failure(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::TimedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportFailure::Unreachable;
    // Everything else counts as a dropped connection, a failed TLS handshake included.
    default: return TransportFailure::Dropped;
  }
}

struct EasyDeleter {
  void operator()(CURL* handle) const { libcurl::easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { libcurl::slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl copies the line, so a temporary string will do. It returns the list's head, which
// differs from the one passed in when the list was empty, so ownership is released and taken
// again.
void append(HeaderList& list, const std::string& line) { list.reset(libcurl::slist_append(list.release(), line.c_str())); }

// A reply body, kept up to MAX_REPLY_BYTES; one byte more ends the transfer.
struct ReplyBody {
  std::string text;
  bool too_large = false;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<ReplyBody*>(out);
  // Exactly MAX_REPLY_BYTES still fits. This also stops a reply that declared no length, which
  // CURLOPT_MAXFILESIZE_LARGE can't judge beforehand.
  if (body->text.size() + size * count > MAX_REPLY_BYTES) {
    body->too_large = true;
    body->text = std::string();  // given back now, not when the request ends
    // Taking fewer bytes than offered makes libcurl fail the transfer with a write error;
    // `too_large` lets transfer_failure tell this from a lost connection.
    return 0;
  }
  body->text.append(data, size * count);
  return size * count;
}

// A null `own` is allowed and leaves only the shutdown flag to watch.
bool stopping(const std::atomic<bool>* own) { return all_cancelled.load() || (own && own->load()); }

// libcurl calls this at least once a second, stalled or not, so a raised flag ends a request
// within about a second.
int watch_stop(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero answer makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
  return stopping(static_cast<const std::atomic<bool>*>(flag)) ? 1 : 0;
}

ShareError too_large_reply() {
  // Shifting by 20 turns bytes into MiB: 4,194,304 would read as 4.
  return ShareError::local(fmt::format("{}the reply is larger than {} MiB.", UNREADABLE_REPLY, MAX_REPLY_BYTES >> 20));
}

// The outcome of one finished transfer as an error, or none when a reply arrived.
std::optional<ShareError> transfer_failure(CURLcode code, const std::atomic<bool>* stop, const ReplyBody& body) {
  if (code == CURLE_OK) return std::nullopt;
  // The code alone isn't enough, because `feed` causes the same one when a file can't be read.
  // Without a raised flag it goes on to the network error.
  if (code == CURLE_ABORTED_BY_CALLBACK && stopping(stop)) return ShareError::cancelled();
  // Has to come before the last line, where the write error caused by `collect` would pass for a
  // dropped connection.
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) return too_large_reply();
  return ShareError::network(transport_failure(code));
}

// The upload body: a file streamed in 4,096-byte pieces, or bytes in memory.
struct BodySource {
  // A negative descriptor selects `bytes`. Neither is owned here, so the open file and the blob
  // must outlive the transfer.
  int fd = -1;
  std::string_view bytes;
  std::size_t offset = 0;
};

// Returning 0 tells libcurl that the body is complete. With enough room, 10,000 bytes in memory go
// out as 4,096, 4,096 and 1,808, and a further call would return 0. `offset` matters only for
// memory; a file keeps its own position.
size_t feed(char* buffer, size_t size, size_t count, void* source_ptr) {
  auto* source = static_cast<BodySource*>(source_ptr);
  std::size_t room = std::min(size * count, UPLOAD_PIECE_BYTES);
  if (source->fd < 0) {
    std::size_t n = std::min(room, source->bytes.size() - source->offset);
    std::memcpy(buffer, source->bytes.data() + source->offset, n);
    source->offset += n;
    return n;
  }
  ssize_t got;
  // A read interrupted by a signal before it delivered anything is simply repeated.
  do got = ::read(source->fd, buffer, room);
  while (got < 0 && errno == EINTR);
  // A failed read aborts the transfer; returning 0 instead would pass a shortened file off as the
  // whole.
  return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
}

// libcurl keeps the plain pointers to `body` and `stop`, so both must live until the transfer has
// ended.
void common_options(CURL* handle, const Timeouts& timeouts, std::chrono::milliseconds total, const std::atomic<bool>* stop,
                    ReplyBody& body) {
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  libcurl::easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  libcurl::easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  libcurl::easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  // A declared length over the cap ends the request before any of the body arrives.
  libcurl::easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BYTES));
  libcurl::easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  libcurl::easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  // Together with the next option: less than one byte per second for the whole idle time ends the
  // transfer, and transport_failure reports it as timed out.
  libcurl::easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  libcurl::easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.idle.count()));
  // A redirect is not followed; its 3xx status comes back to the caller and is treated as a
  // refusal.
  libcurl::easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Plain http is needed for loopback addresses; the checks on the addresses narrow it further.
  libcurl::easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Despite its name this switches the progress callback on. Without it watch_stop would never run
  // and a transfer could not be cancelled.
  libcurl::easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  libcurl::easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watch_stop);
  libcurl::easy_setopt(handle, CURLOPT_XFERINFODATA, stop);
}

// Gives a large file more time: one of ten times UPLOAD_BYTES_PER_SECOND gets ten seconds on top
// of `total`. The division rounds down, so less than one second's worth adds nothing.
std::chrono::milliseconds upload_deadline(std::chrono::milliseconds total, std::uint64_t size) {
  return total + std::chrono::seconds(size / UPLOAD_BYTES_PER_SECOND);
}

bool has_control_bytes(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set. A line break would start a new header, and a
  // NUL would cut the text where it is passed on as a C string.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void cancel_all_requests() { all_cancelled.store(true); }

bool is_valid_token(std::string_view token) {
  if (token.empty() || token.size() > MAX_TOKEN_BYTES) return false;
  // Equals signs are accepted only as padding at the end: "abc==" passes, "a=b" still has one in
  // the part checked below, and "==" has nothing in front of its padding.
  std::size_t end = token.find_last_not_of('=');
  if (end == std::string_view::npos) return false;
  return std::ranges::all_of(token.substr(0, end + 1), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
  });
}

// Spaces go first, since a slash before a trailing space would otherwise stay. The result has no
// slash at its end because request paths begin with one. A scheme with no host loses its slashes
// here and then fails both tests.
std::optional<std::string> usable_base(std::string_view address) {
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.front()))) address.remove_prefix(1);
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.back()))) address.remove_suffix(1);
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  if (address.empty()) return std::nullopt;
  if (is_https_with_host(address) || is_loopback_http(address)) return std::string(address);
  return std::nullopt;
}

std::optional<std::string> api_base() { return usable_base(built_in_share_base()); }

// Escapes byte by byte, so that an identifier can't add a path level or begin a query: "a/b.c"
// becomes "a%2Fb%2Ec", and a character of two bytes becomes two escapes.
std::string path_segment(std::string_view id) {
  std::string out;
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::expected<HttpShareApi, ShareError> HttpShareApi::make(std::string base, std::optional<std::string> token,
                                                           Timeouts timeouts) {
  // The probe handle is released at once; it only shows early that libcurl can create one.
  if (Easy probe{libcurl::easy_init()}; !probe)
    return std::unexpected(ShareError::local("Couldn't start the upload: the HTTP client could not be created"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return HttpShareApi(std::move(base), std::move(token), timeouts);
}

// The 401 is made here, without a request, so that a missing token looks to callers like a refusal
// with a code of its own.
std::expected<std::string, ShareError> HttpShareApi::authed() const {
  // A token that is not one (a line break in it would start a header of its own) counts as none.
  if (!token_ || !is_valid_token(*token_))
    return std::unexpected(
        ShareError::with_code(401, "token_missing", "Tavrin couldn't set up sharing on this computer. Try again."));
  return "Authorization: Bearer " + *token_;
}

// Any HTTP status counts as a reply here, 404 and 500 included; an error means that no complete
// reply arrived. `read` or delete_at judges the status.
std::expected<HttpShareApi::Reply, ShareError> HttpShareApi::send(std::string_view method, const std::string& path,
                                                                  const std::optional<std::string>& json_body,
                                                                  bool with_token) {
  // libcurl doesn't copy the header list. Declared before the handle, it is destroyed after it.
  HeaderList headers;
  if (with_token) {
    auto authorization = authed();
    if (!authorization) return std::unexpected(authorization.error());
    append(headers, *authorization);
  }
  // Asked before a handle exists, so that a request made after a stop opens no connection.
  if (stopping(stop_.get())) return std::unexpected(ShareError::cancelled());
  Easy handle{libcurl::easy_init()};
  if (!handle) return std::unexpected(ShareError::local("Couldn't start the upload: the HTTP client could not be created"));
  std::string url = base_ + path;
  ReplyBody body;
  common_options(handle.get(), timeouts_, timeouts_.total, stop_.get(), body);
  libcurl::easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  // Nothing but the bearer token and a JSON body's type: libcurl's own form type and
  // "Expect: 100-continue" are switched off.
  append(headers, json_body ? "Content-Type: application/json" : "Content-Type:");
  append(headers, "Expect:");
  if (method == "POST") {
    libcurl::easy_setopt(handle.get(), CURLOPT_POST, 1L);
    // The explicit size lets a body contain any byte. Without a body it is 0 and the pointer below
    // is an empty text, because a null one would make libcurl ask its read callback for data.
    libcurl::easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body ? json_body->size() : 0));
    // The text isn't copied, so `json_body` must stay alive until the transfer ends; callers'
    // temporaries do, as they last for the whole call.
    libcurl::easy_setopt(handle.get(), CURLOPT_POSTFIELDS, json_body ? json_body->c_str() : "");
  } else if (method != "GET") {
    // GET is libcurl's default and needs no option. This string is copied, so the temporary may
    // go.
    libcurl::easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  }
  libcurl::easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
  CURLcode code = libcurl::easy_perform(handle.get());
  if (auto failure = transfer_failure(code, stop_.get(), body)) return std::unexpected(std::move(*failure));
  Reply reply;
  // libcurl writes a long through this pointer, so the field must have that type.
  libcurl::easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(body.text);
  return reply;
}

// Passes a failed transfer through, turns a status outside 200 to 299 into the service's error and
// parses only what remains. T decides which reply shape read_reply expects.
template <class T>
std::expected<T, ShareError> HttpShareApi::read(std::expected<Reply, ShareError> outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->status < 200 || outcome->status > 299)
    return std::unexpected(parse_error(static_cast<uint16_t>(outcome->status), outcome->body));
  return read_reply<T>(outcome->body);
}

std::expected<std::string, ShareError> HttpShareApi::issue_token() {
  // The one request sent without a token, since it is the one that obtains it.
  auto issued = read<Issued>(send("POST", "/tokens", std::nullopt, false));
  if (!issued) return std::unexpected(issued.error());
  // Stored and sent back as a header: anything but a bearer token's characters is refused here.
  if (!is_valid_token(issued->token))
    return std::unexpected(ShareError::local(std::string(UNREADABLE_REPLY) + "the share token is not a valid token."));
  return issued->token;
}

std::expected<std::vector<Phone>, ShareError> HttpShareApi::list_phones() {
  auto listed = read<Listed>(send("GET", "/phones", std::nullopt, true));
  if (!listed) return std::unexpected(listed.error());
  return std::move(listed->phones);
}

std::expected<PairedPhone, ShareError> HttpShareApi::pair_phone(const std::optional<std::string>& label) {
  return read<PairedPhone>(send("POST", "/phones", pairing_request(label), true));
}

// Both deletions take any success: a 2xx with an empty body too, the usual answer to a DELETE.
std::expected<void, ShareError> HttpShareApi::delete_at(const std::string& path) {
  auto outcome = send("DELETE", path, std::nullopt, true);
  // Settled before `read`, which would try to parse the empty text as JSON.
  if (outcome && outcome->status >= 200 && outcome->status <= 299 && outcome->body.empty()) return {};
  // A success with content must still be readable JSON, of whatever kind; failed transfers and
  // refusals get their error here too.
  auto read_back = read<AnyValue>(std::move(outcome));
  if (!read_back) return std::unexpected(read_back.error());
  return {};
}

std::expected<void, ShareError> HttpShareApi::remove_phone(const std::string& phone_id) {
  return delete_at("/phones/" + path_segment(phone_id));
}

std::expected<void, ShareError> HttpShareApi::revoke_share(const std::string& share_id) {
  return delete_at("/shares/" + path_segment(share_id));
}

std::expected<ShareInfo, ShareError> HttpShareApi::get_share(const std::string& share_id) {
  return read<ShareInfo>(send("GET", "/shares/" + path_segment(share_id), std::nullopt, true));
}

std::expected<CreatedShare, ShareError> HttpShareApi::create_share() {
  return read<CreatedShare>(send("POST", "/shares", std::nullopt, true));
}

std::expected<UploadPlan, ShareError> HttpShareApi::plan_uploads(const std::string& share_id,
                                                                 const std::vector<BlobRef>& blobs) {
  return read<UploadPlan>(send("POST", "/shares/" + path_segment(share_id) + "/uploads", upload_plan_request(blobs), true));
}

// A refusal keeps the missing digests and the current version that parse_error found, so that a
// caller can act on them.
std::expected<Committed, ShareError> HttpShareApi::commit(const std::string& share_id, const CommitBody& body) {
  return read<Committed>(send("POST", "/shares/" + path_segment(share_id) + "/commit", commit_request(body), true));
}

// Sends only the headers the target names, never the bearer token, which belongs to the service
// itself.
std::expected<void, ShareError> HttpShareApi::put_blob(const UploadTarget& target, const LocalBlob& blob) {
  // Files go only where a share service may keep them: https, or loopback when the service itself
  // is on loopback (test builds). Nothing else is sent, and nothing is tried again.
  bool allowed = is_https_with_host(target.url) || (is_loopback_http(base_) && is_loopback_http(target.url));
  if (!allowed || has_control_bytes(target.url)) return std::unexpected(ShareError::local(UNEXPECTED_UPLOAD));
  std::optional<curl_off_t> declared_length;
  HeaderList headers;
  for (const auto& [name, value] : target.headers) {
    // A colon in a name would move the border between name and value; an empty name has nothing to
    // send.
    if (has_control_bytes(name) || has_control_bytes(value) || name.empty() || name.find(':') != std::string::npos)
      return std::unexpected(ShareError::local(UNEXPECTED_UPLOAD));
    if (equals_ignoring_case(name, "Content-Length")) {
      curl_off_t length = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      // The number must fill the whole value: "12" passes, while "", " 12", "12x" and "-1" are
      // refused.
      if (error != std::errc{} || end != value.data() + value.size() || length < 0)
        return std::unexpected(ShareError::local(UNEXPECTED_UPLOAD));
      declared_length = length;  // told to libcurl, which writes the header itself
      continue;
    }
    // "Name;" is libcurl's way of sending a header with an empty value.
    append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  append(headers, "Expect:");

  BodySource source;
  // Declared out here so that the descriptor lent to `source` stays open until the transfer has
  // ended.
  regular_file::OpenFile file;
  if (const auto* path = std::get_if<std::filesystem::path>(&blob.data)) {
    auto opened = regular_file::open_for_reading(*path);
    if (!opened) return std::unexpected(ShareError::local(fmt::format("Couldn't read {}: {}", path->string(), opened.error().text)));
    file = std::move(*opened);
    source.fd = file.get();
  } else {
    source.bytes = std::get<std::string>(blob.data);
    // For bytes in memory the actual size replaces a Content-Length given by the target; for a
    // file the target's number stands.
    declared_length = static_cast<curl_off_t>(source.bytes.size());
  }

  if (stopping(stop_.get())) return std::unexpected(ShareError::cancelled());
  Easy handle{libcurl::easy_init()};
  if (!handle) return std::unexpected(ShareError::local("Couldn't start the upload: the HTTP client could not be created"));
  ReplyBody body;
  // The deadline grows with the blob's size, whereas `send` uses the plain total.
  common_options(handle.get(), timeouts_, upload_deadline(timeouts_.total, blob.size), stop_.get(), body);
  libcurl::easy_setopt(handle.get(), CURLOPT_URL, target.url.c_str());
  libcurl::easy_setopt(handle.get(), CURLOPT_UPLOAD, 1L);
  libcurl::easy_setopt(handle.get(), CURLOPT_READFUNCTION, feed);
  libcurl::easy_setopt(handle.get(), CURLOPT_READDATA, &source);
  if (declared_length) libcurl::easy_setopt(handle.get(), CURLOPT_INFILESIZE_LARGE, *declared_length);
  libcurl::easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
  CURLcode code = libcurl::easy_perform(handle.get());
  if (auto failure = transfer_failure(code, stop_.get(), body)) return std::unexpected(std::move(*failure));
  long status = 0;
  libcurl::easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // The body of a successful reply is ignored.
  if (status >= 200 && status <= 299) return {};
  // A body that isn't the service's error object, such as an XML page, falls back to a sentence by
  // status; for 403 that is the expired signature.
  return std::unexpected(parse_error(static_cast<uint16_t>(status), body.text));
}

}  // namespace tavrin::share_client
