// The program's one client of the share service, over libcurl: it sends the requests of the
// share protocol to the built-in base address with the share token, and the uploads of files to
// the addresses the service hands out, and turns every outcome into a value or a ShareError.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sharing/share_error.hpp"
#include "sharing/share_messages.hpp"

namespace tavrin::share_client {

// The usable base address of a candidate: trimmed, without trailing "/", and either https with a
// host or http to exactly 127.0.0.1 or localhost; none otherwise.
std::optional<std::string> usable_base(std::string_view address);
// `usable_base` of the built-in address.
std::optional<std::string> api_base();

// An id as one path segment: every byte but A–Z, a–z, 0–9, "-", "_" and "~" percent-encoded.
std::string path_segment(std::string_view id);

// The bounds of every request. A real service answers within seconds with a few KiB; these only
// stop a service (or something posing as one) that trickles, stalls or floods.
struct Timeouts {
  std::chrono::milliseconds connect{15'000};
  // No byte moving either way for this long ends a request.
  std::chrono::seconds idle{90};
  // A request and its reply end within this, however slowly bytes keep moving; an upload gets
  // this plus one second per UPLOAD_BYTES_PER_SECOND of its size.
  std::chrono::milliseconds total{120'000};
};

// The most a reply body may hold (JSON replies and error replies alike); more ends the request
// with an unreadable-reply error and nothing of it is kept.
inline constexpr std::size_t MAX_REPLY_BYTES = 8u << 20;
// The slowest upload speed an upload's deadline allows for (32 KiB/s, about 256 kbit/s).
inline constexpr std::uint64_t UPLOAD_BYTES_PER_SECOND = 32u << 10;
// The longest share token taken from the service or the token file.
inline constexpr std::size_t MAX_TOKEN_BYTES = 4096;

// Ends every request in flight, and refuses every later one, with the "cancelled" error: the
// program is shutting down and must not wait for the service.
void cancel_all_requests();

// Whether a share token can travel as a bearer token: 1 to MAX_TOKEN_BYTES characters of the
// bearer syntax (letters, digits, "-", ".", "_", "~", "+", "/", then "=" only at the end).
bool is_valid_token(std::string_view token);

// What a publication needs of the service; HttpShareApi is the one real implementation.
class ShareApi {
 public:
  virtual ~ShareApi() = default;
  virtual std::expected<ShareInfo, ShareError> get_share(const std::string& share_id) = 0;
  virtual std::expected<CreatedShare, ShareError> create_share() = 0;
  virtual std::expected<UploadPlan, ShareError> plan_uploads(const std::string& share_id,
                                                             const std::vector<BlobRef>& blobs) = 0;
  virtual std::expected<void, ShareError> put_blob(const UploadTarget& target, const LocalBlob& blob) = 0;
  virtual std::expected<Committed, ShareError> commit(const std::string& share_id, const CommitBody& body) = 0;
};

class HttpShareApi final : public ShareApi {
 public:
  static std::expected<HttpShareApi, ShareError> make(std::string base, std::optional<std::string> token,
                                                      Timeouts timeouts = {});

  // A raised flag aborts the request in flight and every later one with the "cancelled" error.
  void stop_when(std::shared_ptr<const std::atomic<bool>> flag) { stop_ = std::move(flag); }

  std::expected<std::string, ShareError> issue_token();
  std::expected<std::vector<Phone>, ShareError> list_phones();
  std::expected<PairedPhone, ShareError> pair_phone(const std::optional<std::string>& label);
  std::expected<void, ShareError> remove_phone(const std::string& phone_id);
  std::expected<void, ShareError> revoke_share(const std::string& share_id);

  std::expected<ShareInfo, ShareError> get_share(const std::string& share_id) override;
  std::expected<CreatedShare, ShareError> create_share() override;
  std::expected<UploadPlan, ShareError> plan_uploads(const std::string& share_id,
                                                     const std::vector<BlobRef>& blobs) override;
  std::expected<void, ShareError> put_blob(const UploadTarget& target, const LocalBlob& blob) override;
  std::expected<Committed, ShareError> commit(const std::string& share_id, const CommitBody& body) override;

  const std::string& base() const { return base_; }

 private:
  HttpShareApi(std::string base, std::optional<std::string> token, Timeouts timeouts)
      : base_(std::move(base)), token_(std::move(token)), timeouts_(timeouts) {}

  struct Reply {
    long status = 0;
    std::string body;
  };
  // The Authorization header, or "token_missing" without a token: then nothing is sent.
  std::expected<std::string, ShareError> authed() const;
  std::expected<Reply, ShareError> send(std::string_view method, const std::string& path,
                                        const std::optional<std::string>& json_body, bool with_token);
  template <class T>
  std::expected<T, ShareError> read(std::expected<Reply, ShareError> outcome);
  std::expected<void, ShareError> delete_at(const std::string& path);

  std::string base_;
  std::optional<std::string> token_;
  Timeouts timeouts_;
  std::shared_ptr<const std::atomic<bool>> stop_;
};

}  // namespace tavrin::share_client
