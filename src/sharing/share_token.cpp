#include "sharing/share_token.hpp"

#include <cctype>
#include <fstream>

#include <fmt/format.h>

#include "core/file_replacement.hpp"
#include "core/private_paths.hpp"
#include "sharing/share_http.hpp"

namespace tavrin::share_client {

std::optional<std::string> read_token(const std::filesystem::path& folder) {
  std::ifstream file(folder / TOKEN_FILE, std::ios::binary);
  if (!file) return std::nullopt;
  // Read no further than a token (with white space around it) can reach.
  std::string text(MAX_TOKEN_BYTES + 256, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad() || static_cast<std::size_t>(file.gcount()) == text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(file.gcount()));
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && space(text[start])) ++start;
  text.erase(0, start);
  // A token no service issued (a line break inside, or any other character outside the bearer
  // syntax) would be sent as a header: it counts as none and a new one is obtained.
  if (!is_valid_token(text)) return std::nullopt;
  return text;
}

std::expected<void, std::string> write_token(const std::filesystem::path& folder, const std::string& token) {
  auto failed = [](const std::string& detail) {
    return std::unexpected("Couldn't save the share links code: " + detail);
  };
  if (auto error = private_paths::create_private_directories(folder))
    return failed(fmt::format("{} (os error {})", error.message(), error.value()));
  if (auto written = file_replacement::write_file(folder, TOKEN_FILE, token, private_paths::PRIVATE_FILE_MODE); !written)
    return failed(written.error());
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
