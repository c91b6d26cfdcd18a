// `export_organizer_preview` as the interface and tavrin-cli call it.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "library/command_fixture.hpp"
#include "shell/dialogs.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds a complete, valid call for a given target, so a test can spoil one argument and know that
// the others are not the cause of a failure. The audio source is written on each call, because the
// export needs a real file to pack.
struct ExportPreviewCommand : CommandTest {
  json args(const fs::path& target) {
    write_file(dir / "mix.wav", "RIFF");
    return {{"outputPath", target.string()},
            {"html", "<html>"},
            {"comments", "notes"},
            {"manifest", nullptr},
            {"cover", {{"fileName", "cover.png"}, {"bytes", {137, 80, 78, 71}}}},
            {"files", {{{"sourcePath", (dir / "mix.wav").string()}, {"outputName", "Song.wav"}}}}};
  }
};

// The command writes only to a path that was recorded as an answer of the save dialog. An existing
// file elsewhere keeps its content, and a new one is not created.
TEST_F(ExportPreviewCommand, WritesOnlyWhereTheSaveDialogAnswered) {
  const fs::path unrelated = dir / "unrelated.zip";
  write_file(unrelated, "keep me");
  EXPECT_EQ(error("export_organizer_preview", args(unrelated)),
            "[PREVIEW_PACKAGE_WRITE] Writing the release package “unrelated.zip”: Tavrin saves only to a file you "
            "chose in its save dialog. Choose where to save it again.");
  EXPECT_EQ(read_file(unrelated), "keep me");
  EXPECT_FALSE(fs::exists(dir / "never.zip"));
  error("export_organizer_preview", args(dir / "never.zip"));
  EXPECT_FALSE(fs::exists(dir / "never.zip"));

  const fs::path chosen = dir / "Release.zip";
  // Records the path the way an answered dialog would, without opening one.
  shell::remember_save_path(chosen);
  EXPECT_EQ(ok("export_organizer_preview", args(chosen)), chosen.string());
  // "-Z1" prints one entry name per line in archive order. The null manifest adds no entry, and
  // audio goes below "audio/" under its output name rather than its source name.
  auto listing = run_process({"/usr/bin/unzip", "-Z1", chosen.string()});
  EXPECT_EQ(listing.out, "index.html\ncomments.txt\ncover.png\naudio/Song.wav\n");
}

TEST_F(ExportPreviewCommand, MalformedCoverAndFilesAreInvalidArguments) {
  const fs::path chosen = dir / "Bad.zip";
  // The path is allowed in advance, so the errors below can only come from the arguments.
  shell::remember_save_path(chosen);
  struct Case {
    std::string key;
    json value;
    std::string detail;
  };
  // Cover bytes must fit 0 to 255: 256 is one too high and -1 one too low. The other cases leave
  // out a required field or send text where a list belongs.
  const std::vector<Case> cases = {
      {"cover", {{"fileName", "c.png"}, {"bytes", {1, 256}}}, "invalid type: integer `256`, expected u8"},
      {"cover", {{"fileName", "c.png"}, {"bytes", {-1}}}, "invalid type: integer `-1`, expected u8"},
      {"cover", {{"fileName", "c.png"}}, "missing field `bytes`"},
      {"files", {{{"sourcePath", "/a.wav"}}}, "missing field `outputName`"},
      {"files", "x", "invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    json call = args(chosen);
    // Replaces one argument of a valid call, so the error has to name that key.
    call[c.key] = c.value;
    EXPECT_EQ(error("export_organizer_preview", call),
              "invalid args `" + c.key + "` for command `export_organizer_preview`: " + c.detail);
  }
  // The target was allowed, yet no file appears: bad arguments are refused before anything is
  // written there.
  EXPECT_FALSE(fs::exists(chosen));
}

// Through tavrin-cli with real audio files: the listing, the stored entries and their dates, and
// the audio equal to its sources.
TEST(ExportPreviewCli, PackagesRealAudioThatUnzipAndCmpAccept) {
  SKIP_WITHOUT_REAL_TESTDATA();
  TempDir home;
  const fs::path samples = real_testdata() / "debian__sonic-pi-samples/usr/share/sonic-pi/samples";
  const fs::path kick = samples / "bd_boom.flac", snare = samples / "drum_snare_hard.flac";
  const fs::path target = home / "Release.zip";
  const json files = {{{"sourcePath", kick.string()}, {"outputName", "01 Boom.flac"}},
                      {{"sourcePath", snare.string()}, {"outputName", "02 Snare.flac"}}};
  const json call = {{"outputPath", target.string()},
                     {"html", "<!doctype html><title>Release</title>"},
                     {"comments", "Boom — 0:01 kick\n"},
                     {"manifest", R"({"schema":1})"},
                     {"cover", {{"fileName", "cover.png"}, {"bytes", {137, 80, 78, 71, 13, 10, 26, 10}}}},
                     {"files", files}};
  // Both variables point into the temporary folder, which keeps the command away from the data of
  // the user running the tests.
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()};
  // No save path is recorded in this test: through tavrin-cli the outputPath in the call is
  // enough.
  auto exported = run_process({TAVRIN_CLI_PATH, "invoke", "export_organizer_preview", call.dump()}, env);
  ASSERT_EQ(exported.exit_code, 0) << exported.out << exported.err;
  // A result is printed as JSON, so the path comes in quotes; the error texts further down are
  // printed bare.
  EXPECT_EQ(exported.out, json(target.string()).dump() + "\n");

  auto info = run_process({"/usr/bin/zipinfo", "-T", target.string()});
  std::vector<std::string> names;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    // Only lines for regular files start with "-"; the heading and the totals are skipped.
    if (!line.starts_with("-")) continue;
    // "stor" means the entry is stored uncompressed. Every entry carries the same date, the
    // earliest one the zip format can hold, so the archive does not depend on when it was made.
    EXPECT_NE(line.find(" stor 19800101.000000 "), std::string::npos) << line;
    // The date and the space after it are 16 characters long. Taking all that follows keeps names
    // with spaces whole, such as "audio/01 Boom.flac".
    names.push_back(line.substr(line.find("19800101.000000 ") + 16));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "comments.txt", "manifest.json", "cover.png",
                                             "audio/01 Boom.flac", "audio/02 Snare.flac"}));
  // "-t" unpacks each entry in memory and compares it with its stored checksum.
  auto tested = run_process({"/usr/bin/unzip", "-t", target.string()});
  EXPECT_EQ(tested.exit_code, 0) << tested.out;
  auto unpacked = run_process({"/usr/bin/unzip", "-q", target.string(), "-d", (home / "out").string()});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  // cmp exits with 0 only when both files are equal byte for byte.
  EXPECT_EQ(run_process({"/usr/bin/cmp", kick.string(), (home / "out/audio/01 Boom.flac").string()}).exit_code, 0);
  EXPECT_EQ(run_process({"/usr/bin/cmp", snare.string(), (home / "out/audio/02 Snare.flac").string()}).exit_code, 0);

  // Takes its own copy of the call and returns standard output, which is where the command prints
  // its error text.
  auto cli_error = [&](json changed) {
    auto run = run_process({TAVRIN_CLI_PATH, "invoke", "export_organizer_preview", changed.dump()}, env);
    EXPECT_EQ(run.exit_code, 1);
    return run.out;
  };
  json rar = call;
  rar["outputPath"] = (home / "out.rar").string();
  EXPECT_EQ(cli_error(rar), "The release package must be saved as a .zip file.\n");
  json nowhere = call;
  nowhere["outputPath"] = (home / "missing" / "Release.zip").string();
  EXPECT_EQ(cli_error(nowhere), "Choose an existing location for the release package.\n");
  json missing = call;
  // Only the second source is missing, so one bad file among good ones fails the export. The
  // message gives the file name without its folder.
  missing["files"][1]["sourcePath"] = (home / "gone.wav").string();
  EXPECT_EQ(cli_error(missing),
            "[PREVIEW_PACKAGE_BUILD] Building the release package: Audio source is missing or unsupported: gone.wav\n");
}

}  // namespace
}  // namespace tavrin::test
