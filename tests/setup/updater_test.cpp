/*
 * Checks the updater from the feed's text to the files on disk: signatures and keys, the manifest
 * with its version and date rules, and the unpacking of a package beside the installed copy. The
 * first tests pass text and bytes straight to the functions and need no server. The install tests
 * share a fixture with a version folder and a `current` link, and compare the root's entries
 * afterwards, because a refused or failed package must leave the old copy as it was.
 */
#include "setup/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "setup/updater_fixture.hpp"
#include "support/own_memory.hpp"
#include "support/test_support.hpp"

namespace tavrin::updater {
namespace {

namespace fs = std::filesystem;
using test::base64;

TEST(UpdaterSignature, AcceptsOnlyTheKeysOwnUntouchedSignature) {
  test::SigningKey key, other;
  const std::string package = "package bytes \x01\x02\x03";
  auto ours = parse_public_key(key.pubkey());
  ASSERT_TRUE(ours) << ours.error();

  std::string good = key.sign(package);
  std::string altered_comment = good;
  // The search text starts with a line break because the file's first line, "untrusted comment: ",
  // contains the same words. It is 18 characters long, so the replacement lands on the first six
  // of the comment, turning "tavrin" into "faked!" without changing the length. The package
  // signature itself is untouched, so the refusal has to come from the check that covers the
  // comment.
  altered_comment.replace(altered_comment.find("\ntrusted comment: ") + 18, 6, "faked!");
  std::string flipped = package;
  flipped[3] ^= 0x01;

  struct Case {
    const char* name;
    std::string package;
    std::string signature_file;
    bool accepted;
  };
  // The legacy form signs the package bytes directly instead of their hash, and both forms must be
  // accepted. The truncated file is cut before it is encoded, so it is still proper base64 and
  // must be refused for its contents.
  const Case cases[] = {
      {"good", package, good, true},
      {"legacy Ed", package, key.sign(package, true), true},
      {"a byte flipped", flipped, good, false},
      {"another key", package, other.sign(package), false},
      {"trusted comment altered", package, altered_comment, false},
      {"truncated .minisig", package, good.substr(0, good.size() / 2), false},
      {"not base64", package, "%%%", false},
  };
  for (const auto& c : cases) {
    // "%%%" goes in as it stands, because encoding it would turn it into proper base64 and the
    // decoding failure would not be tested.
    std::string encoded = c.signature_file == "%%%" ? c.signature_file : base64(c.signature_file);
    auto verified = verify_package(c.package, encoded, *ours);
    EXPECT_EQ(verified.has_value(), c.accepted) << c.name;
    if (!verified) {
      EXPECT_NE(verified.error().find("signature"), std::string::npos) << c.name << ": " << verified.error();
    }
  }
}

TEST(UpdaterObtain, RefusesMissingFeedPlainHttpAndForeignKeys) {
  test::SigningKey key;
  std::string signature_file = base64(key.sign("x"));
  struct Case {
    std::string endpoint, pubkey, refusal;
  };
  // Each case breaks one setting and names the words its refusal must contain. A signature in
  // place of the key is refused although it is proper base64 of a minisign file, and so is a key
  // file whose key line is too short.
  const Case cases[] = {
      {"", key.pubkey(), "this build has no update feed"},
      {"http://127.0.0.1/latest.json", key.pubkey(), "https"},
      {"https://127.0.0.1/latest.json", "", "minisign Ed25519 public key"},
      {"https://127.0.0.1/latest.json", signature_file, "minisign Ed25519 public key"},
      {"https://127.0.0.1/latest.json", base64("untrusted comment: x\nAAAA\n"), "minisign Ed25519 public key"},
  };
  for (const auto& c : cases) {
    UpdaterConfig config{.endpoint = c.endpoint, .pubkey = c.pubkey, .current_version = "1.1.1"};
    auto updater = obtain(config);
    ASSERT_FALSE(updater) << c.endpoint;
    EXPECT_NE(updater.error().find(c.refusal), std::string::npos) << updater.error();
  }
  UpdaterConfig good{.endpoint = "https://127.0.0.1/latest.json", .pubkey = key.pubkey(), .current_version = "1.1.1"};
  // The test starts no server, so obtain() must accept a good configuration without having reached
  // the feed.
  EXPECT_TRUE(obtain(good));
}

TEST(UpdaterManifest, OffersOnlyStrictlyNewerVersions) {
  auto manifest = [](const std::string& version) {
    return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":"https://x/p.zip","signature":"c2ln"}}})";
  };
  struct Case {
    std::string version;
    bool offered;
  };
  // Versions are compared with 1.1.1. A leading v is allowed, 1.1.1-rc.1 counts as older because a
  // pre-release comes before its release, and 1.1.1+build.7 counts as equal because build data has
  // no rank.
  const Case cases[] = {{"9.9.9", true}, {"1.1.2", true},  {"v1.2.0", true},       {"1.1.1", false},
                        {"1.0.9", false}, {"1.1.1-rc.1", false}, {"1.1.1+build.7", false}, {"0.9.0", false}};
  for (const auto& c : cases) {
    // The result has two levels: an error for a manifest that cannot be used, and an empty value
    // for a good one that offers nothing newer.
    auto read = read_manifest(manifest(c.version), "1.1.1");
    ASSERT_TRUE(read) << c.version << ": " << read.error();
    EXPECT_EQ(read->has_value(), c.offered) << c.version;
  }
  // Numeric parts of a pre-release compare as numbers, so 2 comes before 11. Compared as text,
  // "11" would come first and beta.11 would never be offered to someone on beta.2.
  EXPECT_EQ(compare_versions("1.2.0-beta.2", "1.2.0-beta.11"), -1);
  EXPECT_EQ(compare_versions("1.2.0-beta", "1.2.0"), -1);

  // The last entry is complete except for its date, so an unreadable pub_date alone is enough to
  // refuse the manifest. "1.2" fails because a version needs three numbers.
  const char* broken[] = {"[]", "not json", R"({"version":"1.2"})", R"({"version":"9.9.9"})",
                          R"({"version":"9.9.9","platforms":{"linux-x86_64":{"url":"https://x"}}})",
                          R"({"version":"9.9.9","pub_date":"yesterday","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})"};
  for (const char* text : broken) EXPECT_FALSE(read_manifest(text, "1.1.1")) << text;
}

TEST(UpdaterManifest, ReleaseDateKeepsTheFeedsOffset) {
  struct Case {
    const char* feed;
    std::optional<std::string> shown;
  };
  // The time is not converted to UTC. The hour loses its leading zero, and the fraction loses its
  // trailing zeros but keeps at least one digit: 09:30:00 becomes 9:30:00.0 and .250 becomes .25.
  // A text without a time or an offset, or with month 13, gives no value.
  const Case cases[] = {
      {"2025-03-01T09:30:00Z", "2025-03-01 9:30:00.0 +00:00:00"},
      {"2025-03-01T19:05:07.250+02:00", "2025-03-01 19:05:07.25 +02:00:00"},
      {"2025-12-31T00:00:00.000-05:30", "2025-12-31 0:00:00.0 -05:30:00"},
      {"2025-03-01", std::nullopt},
      {"2025-13-01T09:30:00Z", std::nullopt},
      {"2025-03-01T09:30:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_release_date(c.feed), c.shown) << c.feed;
}

// Gives each test its own root with version 1.1.1 and a `current` link to it. `executable` keeps
// pointing into 1.1.1 even after an install has moved the link.
class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override { executable = test::make_installed_copy(dir.path(), "tavrin-studio"); }
  // Reads the disk anew on each call and dereferences without a check, so `current` must still
  // name 1.1.1. Call it before an install succeeds, not after.
  InstallLayout layout() { return *installed_layout(executable); }
  // The root's entries, so a refused package can be shown to leave nothing behind.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  test::TempDir dir;
  fs::path executable;
};

TEST_F(UpdaterInstall, NewVersionBecomesCurrentBesideTheOldOne) {
  auto program = install_package(layout(), "9.9.9", test::version_package("tavrin-studio"));
  ASSERT_TRUE(program) << program.error();
  // The returned path runs through `current` and not through 9.9.9, so it names whichever version
  // the link points to.
  EXPECT_EQ(*program, dir.path() / "current" / "tavrin-studio");
  // The link holds the bare folder name, relative to the root, so it does not depend on where the
  // root lies.
  EXPECT_EQ(fs::read_symlink(dir.path() / "current"), "9.9.9");
  EXPECT_EQ(test::read_file(dir.path() / "9.9.9/resources/remote-script/Tavrin/__init__.py"), "# new control surface\n");
  EXPECT_EQ(fs::status(dir.path() / "9.9.9/tavrin-studio").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(test::read_file(executable), "old program\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"1.1.1", "9.9.9", "current"}));

  // The next start from 9.9.9 lets the replaced version go.
  remove_previous_versions(*installed_layout(dir.path() / "9.9.9" / "tavrin-studio"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"9.9.9", "current"}));
}

TEST_F(UpdaterInstall, PackagesReachingOutsideOrWithoutTheProgramChangeNothing) {
  // The file type bits for a symbolic link with mode 0777. make_package stores them as the
  // member's Unix mode, and the member's bytes are then the link's target.
  const unsigned link = 0120777;
  std::string program = test::ARGS_WRITER;
  struct Case {
    const char* name;
    std::map<std::string, test::PackageMember> members;
  };
  // In the case with two links, resources/up leads to the version folder, so resources/up/.. ends
  // one level above it. Shortening that path as text would give "resources", which looks harmless,
  // so links have to be followed when a target is judged. The last case has no members and is
  // replaced by plain text in the loop.
  const Case cases[] = {
      {"a member ../x", {{"tavrin-studio", {program, 0100755}}, {"../x", {"escaped"}}}},
      {"a nested climb", {{"tavrin-studio", {program, 0100755}}, {"resources/../../x", {"escaped"}}}},
      {"an absolute name", {{"tavrin-studio", {program, 0100755}}, {"/tmp/x", {"escaped"}}}},
      {"a link pointing out", {{"tavrin-studio", {program, 0100755}}, {"resources/lib", {"../../outside", link}}}},
      {"an absolute link", {{"tavrin-studio", {program, 0100755}}, {"lib", {"/etc", link}}}},
      {"a link climbing through another link",
       {{"tavrin-studio", {program, 0100755}}, {"resources/up", {"..", link}}, {"lib", {"resources/up/..", link}}}},
      {"no program", {{"resources/readme", {"text"}}}},
      {"a program that cannot run", {{"tavrin-studio", {program, 0100644}}}},
      {"not an archive", {}},
  };
  for (const auto& c : cases) {
    std::string package = c.members.empty() ? std::string("plain text") : test::make_package(c.members);
    auto program_path = install_package(layout(), "9.9.9", package);
    EXPECT_FALSE(program_path) << c.name;
    // The exact list also rules out a half-unpacked folder under some other name. Since each
    // refusal restores this state, the next case can use the same version again.
    EXPECT_EQ(entries(), (std::vector<std::string>{"1.1.1", "current"})) << c.name;
    EXPECT_EQ(fs::read_symlink(dir.path() / "current"), "1.1.1") << c.name;
  }
  // A link that stays inside its folder is kept.
  auto kept = install_package(layout(), "9.9.9",
                              test::make_package({{"tavrin-studio", {program, 0100755}}, {"resources/self", {"..", link}}}));
  ASSERT_TRUE(kept) << kept.error();
  // From inside resources, ".." is the version folder itself, the highest place a link may reach.
  EXPECT_EQ(fs::read_symlink(dir.path() / "9.9.9/resources/self"), "..");
}

TEST_F(UpdaterInstall, ALargeMemberIsStreamedToDisk) {
  const size_t size = 256u << 20;
  auto package = test::make_package({{"tavrin-studio", {test::ARGS_WRITER, 0100755}}, {"resources/big.bin", {std::string(size, '\0')}}});
  ASSERT_LT(package.size(), size / 100);  // zeros pack small: only unpacking could take the memory
  // make_package held the 256 MiB member in this process, so the recorded peak is already high. It
  // has to be reset after the package is built and before the install, or that earlier use would
  // be counted against unpacking.
  test::reset_peak_memory();
  const long before = test::own_memory_kb("VmRSS");
  auto program = install_package(layout(), "9.9.9", package);
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(fs::file_size(dir.path() / "9.9.9/resources/big.bin"), size);
  // VmHWM is the peak of resident memory since the reset, in kB. The limit of 32 MiB is an eighth
  // of the member's size, so holding the member whole cannot pass.
  EXPECT_LT(test::own_memory_kb("VmHWM") - before, 32 * 1024) << "kB";  // 256 MiB unpacked in memory before
}

// The package with one member's stated unpacked length (local and central header) set to `size`.
std::string with_stated_size(std::string package, const std::string& member, uint32_t size) {
  // Looks for one kind of header by its signature, name length and name, with all offsets counted
  // from the header's start. Requiring all three keeps stray bytes in the compressed data from
  // matching.
  auto patch = [&](uint32_t signature, size_t name_length_at, size_t name_at, size_t size_at) {
    int patched = 0;
    // The name is the last field read, so a bound that fits the name also keeps the reads and the
    // write of the other fields inside the package.
    for (size_t at = 0; at + name_at + member.size() <= package.size(); ++at) {
      uint32_t found;
      std::memcpy(&found, package.data() + at, 4);
      uint16_t name_length;
      std::memcpy(&name_length, package.data() + at + name_length_at, 2);
      if (found != signature || name_length != member.size() ||
          package.compare(at + name_at, member.size(), member) != 0)
        continue;
      std::memcpy(package.data() + at + size_at, &size, 4);
      ++patched;
    }
    // No match would leave the package unchanged and the test meaningless; two would mean that
    // other bytes were overwritten.
    EXPECT_EQ(patched, 1);
  };
  // Offsets from the ZIP format: the local header has the unpacked size at 22, the name length at
  // 26 and the name at 30. The central header below has them at 24, 28 and 46. Both are changed so
  // that they agree.
  patch(0x04034b50, 26, 30, 22);
  patch(0x02014b50, 28, 46, 24);
  return package;
}

TEST_F(UpdaterInstall, UnpackedSizeIsBoundedBeforeAndWhileWriting) {
  const std::string zeros(1u << 20, '\0');
  const auto package = test::make_package(
      {{"tavrin-studio", {test::ARGS_WRITER, 0100755}}, {"resources/a.bin", {zeros}}, {"resources/b.bin", {zeros}}});
  struct Case {
    const char* name;
    std::string package;
    std::string error;
  };
  // The first case states 600 MiB twice, 1200 MiB in all against a bound of 1024, while the real
  // members hold 1 MiB each. The second states 1000 bytes for a member of 1048576, which passes
  // the check of the total and can be caught only while its data is written.
  const Case cases[] = {
      // Two members that together state more than the bound, each alone under it: nothing is written.
      {"stated past the bound",
       with_stated_size(with_stated_size(package, "resources/a.bin", uint32_t{600} << 20), "resources/b.bin",
                        uint32_t{600} << 20),
       "the update package unpacks to more than 1024 MiB, more than any version of Tavrin takes; it was not "
       "installed"},
      {"a member longer than stated", with_stated_size(package, "resources/b.bin", 1000),
       "writing \"resources/b.bin\" failed: the member is longer than the package says"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install_package(layout(), "9.9.9", c.package);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(entries(), (std::vector<std::string>{"1.1.1", "current"}));
  }
  // The same package with its true sizes installs, so the refusals above came from the changed
  // sizes alone.
  ASSERT_TRUE(install_package(layout(), "9.9.9", package));
}

TEST_F(UpdaterInstall, FailedWriteLeavesTheCopyAsItWas) {
  // The last argument is asked about a member by name and returns the error number to fail with,
  // or 0 to carry on. The program is the last member in the package, because the map sorts it
  // after "resources/", so in archive order other files are already unpacked when the disk seems
  // full.
  auto failed = install_package(layout(), "9.9.9", test::version_package("tavrin-studio"),
                                [](std::string_view member) { return member == "tavrin-studio" ? ENOSPC : 0; });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("No space left on device (os error 28)"), std::string::npos) << failed.error();
  EXPECT_EQ(entries(), (std::vector<std::string>{"1.1.1", "current"}));
}

TEST_F(UpdaterInstall, OnlyAnInstalledCopyIsUpdated) {
  EXPECT_TRUE(installed_layout(executable));
  EXPECT_FALSE(installed_layout(fs::path(TAVRIN_STUDIO_PATH)));  // the build tree
  // This folder lies in the same root as the installed copy, but `current` still points to 1.1.1.
  fs::create_directories(dir.path() / "2.0.0");
  EXPECT_FALSE(installed_layout(dir.path() / "2.0.0" / "tavrin-studio"));  // not what `current` names
}

}  // namespace
}  // namespace tavrin::updater
