#include "sharing/share_token.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/file_replacement.hpp"
#include "core/private_paths.hpp"

namespace tavrin::share_client {

namespace {

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

std::expected<void, std::string> write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

std::optional<std::string> read_token(const std::filesystem::path& folder) {
  std::ifstream file(folder / TOKEN_FILE, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && space(text[start])) ++start;
  text.erase(0, start);
  if (text.empty()) return std::nullopt;
  return text;
}

std::expected<void, std::string> write_token(const std::filesystem::path& folder, const std::string& token) {
  auto failed = [](const std::string& detail) {
    return std::unexpected("Couldn't save the share links code: " + detail);
  };
  if (auto error = private_paths::create_private_directories(folder))
    return failed(fmt::format("{} (os error {})", error.message(), error.value()));
  auto temporary = file_replacement::create_temporary(folder, TOKEN_FILE, private_paths::PRIVATE_FILE_MODE);
  if (!temporary) return failed(temporary.error());
  if (auto written = write_all(temporary->file.get(), token); !written) {
    std::error_code ignored;
    std::filesystem::remove(temporary->path, ignored);
    return failed(written.error());
  }
  temporary->file = regular_file::OpenFile();
  if (auto renamed = file_replacement::rename_over(temporary->path, folder / TOKEN_FILE); !renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary->path, ignored);
    return failed(os_error_text(renamed.error()));
  }
  return {};
}

void clear_token(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove(folder / TOKEN_FILE, ignored);
}

std::expected<std::string, ShareError> token_or_issue(
    const std::function<std::optional<std::string>()>& read_stored,
    const std::function<std::expected<std::string, ShareError>()>& issue_and_store) {
  if (auto stored = read_stored()) return *stored;
  return issue_and_store();
}

}  // namespace tavrin::share_client
