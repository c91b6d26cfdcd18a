// Build-time tool: turns the interface's bundle folder into a C++ source holding every file
// Brotli-compressed, keyed by its URL path. Usage: tavrin_embed_assets DIST_DIR OUTPUT.cpp
// A missing bundle folder gives an empty table (the program then explains that the interface
// was not built). The output is rewritten only when the bundle's content changed (a rebuilt but
// identical bundle leaves it alone), so nothing recompiles or relinks.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// FNV-1a: enough to tell one bundle from the next, and needs no library.
std::string content_hash(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The content-security sources of a page's inline scripts ("'sha256-<base64>'", space-separated):
// the policy lets exactly these run and nothing else inline.
std::string inline_script_hashes(const std::string& html) {
  const std::string folded = lower(html);
  std::string sources;
  for (size_t at = folded.find("<script"); at != std::string::npos; at = folded.find("<script", at + 1)) {
    size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = folded.substr(at, tag_end - at);
    size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
        tag.find("\nsrc=") != std::string::npos)
      continue;
    const std::string body = html.substr(tag_end + 1, close - tag_end - 1);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(body.data(), body.size(), digest, &digest_size, EVP_sha256(), nullptr);
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
    if (!sources.empty()) sources += ' ';
    sources += "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
  }
  return sources;
}

std::string compress(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Octal escapes are always three digits, so no following character can extend them.
void write_literal(std::ostream& out, const std::string& bytes) {
  out << "\n    \"";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i && i % 80 == 0) out << "\"\n    \"";
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out << escaped;
    }
  }
  out << "\"";
}

std::string escape_key(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tavrin_embed_assets DIST_DIR OUTPUT.cpp\n";
    return 2;
  }
  fs::path dist = argv[1];
  fs::path output = argv[2];

  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code error;
  if (fs::is_directory(dist, error)) {
    for (auto it = fs::recursive_directory_iterator(dist, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (!it->is_regular_file()) continue;
      auto relative = fs::relative(it->path(), dist).generic_string();
      files.emplace_back("/" + relative, it->path());
    }
  }
  std::sort(files.begin(), files.end());

  // The manifest (path, size, content hash) decides whether anything needs compressing again.
  std::vector<std::string> contents;
  std::ostringstream manifest;
  manifest << "// table form 2 (page script hashes)\n";
  manifest << "// bundle: " << (files.empty() ? "none" : dist.generic_string()) << "\n";
  for (auto& [key, path] : files) {
    contents.push_back(read_all(path));
    manifest << "// " << key << " " << contents.back().size() << " " << content_hash(contents.back()) << "\n";
  }
  std::string header = manifest.str();
  if (fs::exists(output)) {
    std::string old = read_all(output);
    if (old.compare(0, header.size(), header) == 0 && old.find("// end of table") != std::string::npos) return 0;
  }

  std::ostringstream out;
  out << header;
  out << "// Generated by tavrin_embed_assets from the interface bundle. Do not edit.\n"
         "#include \"shell/asset_table.hpp\"\n\nnamespace tavrin::shell {\nnamespace {\n";
  size_t plain_total = 0, packed_total = 0;
  std::vector<std::pair<size_t, size_t>> sizes;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& plain = contents[i];
    std::string packed = compress(plain);
    plain_total += plain.size();
    packed_total += packed.size();
    sizes.emplace_back(packed.size(), plain.size());
    out << "const char ASSET_" << i << "[] =";
    write_literal(out, packed);
    out << ";\n";
  }
  out << "const EmbeddedAsset TABLE[] = {\n";
  for (size_t i = 0; i < files.size(); ++i)
    out << "    {\"" << escape_key(files[i].first) << "\", reinterpret_cast<const unsigned char*>(ASSET_" << i << "), "
        << sizes[i].first << "u, " << sizes[i].second << "u, \""
        << escape_key(files[i].first.ends_with(".html") ? inline_script_hashes(contents[i]) : std::string()) << "\"},\n";
  if (files.empty()) out << "    {\"\", nullptr, 0u, 0u, \"\"},\n";
  out << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> embedded_assets() { return {TABLE, " << files.size() << "u}; }\n\n"
      << "}  // namespace tavrin::shell\n// end of table\n";

  fs::create_directories(output.parent_path(), error);
  auto temporary = output;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary);
    file << out.str();
    if (!file) {
      std::cerr << "cannot write " << temporary << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output);
  std::cout << "Embedded " << files.size() << " interface files (" << plain_total << " bytes, " << packed_total
            << " compressed)\n";
  return 0;
}
