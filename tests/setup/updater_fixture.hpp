// What the update tests share: the fake feed (tests/fakes/update_feed.py) on loopback, signing
// keys made with minisign, packages zipped in memory, and an installed copy in a temporary folder.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "support/child_process.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair without a password.
class SigningKey {
 public:
  SigningKey() {
    auto made = run_process({"/usr/bin/minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                             (dir_ / "key.sec").string()});
    if (made.exit_code != 0) ADD_FAILURE() << "minisign -G: " << made.err;
  }
  // The configuration's form: base64 of the whole public-key file.
  std::string pubkey() const { return base64(read_file(dir_ / "key.pub")); }
  // The feed's form: base64 of the whole .minisig file.
  std::string sign(const std::string& bytes, bool legacy = false, const std::string& comment = "tavrin test") const {
    write_file(dir_ / "package", bytes);
    std::vector<std::string> argv = {"/usr/bin/minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m",
                                     (dir_ / "package").string(), "-x", (dir_ / "package.minisig").string(), "-t", comment};
    if (legacy) argv.push_back("-l");
    auto signed_ = run_process(argv);
    if (signed_.exit_code != 0) ADD_FAILURE() << "minisign -S: " << signed_.err;
    return read_file(dir_ / "package.minisig");
  }

 private:
  TempDir dir_;
};

struct PackageMember {
  std::string bytes;
  unsigned mode = 0100644;  // S_IFREG | rw-r--r--; S_IFLNK members hold their target
};

// A zip of members with Unix modes, in memory.
inline std::string make_package(const std::map<std::string, PackageMember>& members) {
  TempDir dir;
  auto path = dir / "package.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, member] : members) {
    zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(member.mode) << 16);
  }
  zip_close(archive);
  return read_file(path);
}

// A program that writes its arguments, one a line, to the file named by TAVRIN_TEST_ARGS_FILE. It writes
// beside and renames, so a test that waits for the file never reads it half written.
inline const std::string ARGS_WRITER =
    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$TAVRIN_TEST_ARGS_FILE.part\" && mv \"$TAVRIN_TEST_ARGS_FILE.part\" \"$TAVRIN_TEST_ARGS_FILE\"\n";

// A version folder's package: the program (named `program`), a control-surface resource and
// `padding` bytes that do not compress, so transfers come in several pieces.
inline std::string version_package(const std::string& program, const std::string& script_text = ARGS_WRITER,
                                   size_t padding = 4000) {
  std::string noise(padding, '\0');
  randombytes_buf(noise.data(), noise.size());
  return make_package({{program, {script_text, 0100755}},
                       {"resources/remote-script/Tavrin/__init__.py", {"# new control surface\n"}},
                       {"resources/padding.bin", {noise}}});
}

// <root>/1.1.1/<program> and <root>/current -> 1.1.1.
inline std::filesystem::path make_installed_copy(const std::filesystem::path& root, const std::string& program,
                                                 const std::string& bytes = "old program\n") {
  std::filesystem::create_directories(root / "1.1.1");
  write_file(root / "1.1.1" / program, bytes);
  ::chmod((root / "1.1.1" / program).c_str(), 0755);
  std::filesystem::create_directory_symlink("1.1.1", root / "current");
  return root / "1.1.1" / program;
}

// The fake feed, started for one test and stopped with it.
class FakeUpdateFeed {
 public:
  FakeUpdateFeed() { start(); }
  ~FakeUpdateFeed() { stop(); }

  void stop() {
    end_child(pid_);
    pid_ = -1;
  }
  const std::string& url() const { return url_; }
  const std::string& ca_file() const { return ca_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  void set_routes(const nlohmann::json& routes) { write_file(dir_ / "scenario.json", nlohmann::json{{"routes", routes}}.dump()); }

  // Serves `package` at /package.zip with a manifest for `version`, signed as given.
  void publish(const std::string& version, const std::string& package, const std::string& signature,
               nlohmann::json package_route = nlohmann::json::object(), nlohmann::json extra = nlohmann::json::object()) {
    write_file(dir_ / "package.zip", package);
    nlohmann::json manifest = {{"version", version},
                               {"platforms", {{"linux-x86_64", {{"url", url_ + "/package.zip"}, {"signature", signature}}}}}};
    manifest.update(extra);
    package_route["file"] = (dir_ / "package.zip").string();
    set_routes({{"/latest.json", {{"body", manifest.dump()}}}, {"/package.zip", package_route}});
  }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  void start() {
    auto out = dir_ / "feed.out";
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      end_with_test_program(parent);
      ::freopen(out.c_str(), "w", stdout);
      ::execl("/usr/bin/python3", "python3", TAVRIN_FAKES_DIR "/update_feed.py", dir_.path().c_str(), nullptr);
      ::_exit(127);
    }
    lead_own_group(pid_);
    const auto until = std::chrono::steady_clock::now() + LONG_WAIT;
    while (url_.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string line = std::filesystem::exists(out) ? read_file(out) : "";
      auto ca = line.find(" ca ");
      if (line.starts_with("update feed ") && ca != std::string::npos && line.back() == '\n') {
        url_ = line.substr(12, ca - 12);
        ca_ = line.substr(ca + 4, line.size() - ca - 5);
      }
    }
    if (url_.empty()) ADD_FAILURE() << "the fake update feed did not start";
  }

  TempDir dir_;
  pid_t pid_ = -1;
  std::string url_, ca_;
};

}  // namespace tavrin::test
