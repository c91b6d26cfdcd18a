// What goes to the share service and what comes back: the request bodies, byte for byte, and the
// readers of every reply, which refuse a reply missing a required member or holding a wrong type.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sharing/share_error.hpp"

namespace tavrin::share_client {

// A file's content: a file read when it is sent, or bytes in memory (the cover).
using BlobData = std::variant<std::filesystem::path, std::string>;

// One file for the service.
struct LocalBlob {
  BlobData data;
  std::string sha256;  // 64 lower-case hex digits
  std::string content_type;
  uint64_t size = 0;
};

struct BlobRef {
  std::string sha256;
  uint64_t size = 0;
  std::string content_type;
};

struct CommitBlob {
  std::string sha256;
  std::string content_type;
};

BlobRef to_ref(const LocalBlob& blob);
CommitBlob to_commit(const LocalBlob& blob);

struct CommitBody {
  std::string html;
  std::string manifest;  // compact JSON with every object's keys sorted
  std::vector<CommitBlob> blobs;
  std::optional<int64_t> base_version;
};

// The manifest text re-encoded compactly with sorted keys, or the parser's message.
std::expected<std::string, std::string> canonical_manifest(std::string_view manifest_text);

std::string upload_plan_request(const std::vector<BlobRef>& blobs);
std::string pairing_request(const std::optional<std::string>& label);
std::string commit_request(const CommitBody& body);

struct Issued {
  std::string token;
};
struct Phone {
  std::string id;
  std::optional<std::string> label;
  int64_t created_at = 0;
  std::optional<int64_t> last_seen_at;
};
struct Listed {
  std::vector<Phone> phones;
};
struct PairedPhone {
  std::string id;
  std::string code;
  std::string pair_url;
};
struct CreatedShare {
  std::string id;
  std::string url;
};
struct ShareInfo {
  std::string id;
  std::string url;
  bool revoked = false;
  std::optional<int64_t> current_version;
};
struct HaveBlob {
  std::string sha256;
  std::string media_url;
};
struct UploadTarget {
  std::string sha256;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string media_url;
};
struct UploadPlan {
  std::vector<HaveBlob> have;
  std::vector<UploadTarget> upload;
};
struct Committed {
  std::string url;
  int64_t version = 0;
  int64_t updated_at = 0;
};
// A success reply whose value is not used (the two deletions): any JSON value.
struct AnyValue {};

// Readers of success replies. A reply that does not fit fails with code "local" and
// "Tavrin's share service sent a reply Tavrin can't read: " and the reader's message.
template <class T>
std::expected<T, ShareError> read_reply(std::string_view body);

// The phone list as the interface receives it.
std::string phones_json(const std::vector<Phone>& phones);

}  // namespace tavrin::share_client
