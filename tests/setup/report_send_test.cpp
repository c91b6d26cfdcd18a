/*
 * Exercises sending a problem report, first the steps that need no network (cutting texts, file
 * names, the JSON message, status sentences, argument parsing), then whole sends over HTTPS to a
 * Python fake on loopback. FakeInbox starts that program, reads its port from the output and hands
 * out an Inbox whose URL ends in the answer wanted, so a test picks the server's behaviour by
 * path. After a send the test reads the logged request back as JSON and compares its parts. The
 * held screenshot and the replaced inbox outlive a single test, so a test that depends on one sets
 * it first.
 */
#include "setup/report_send.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "setup/report_send_commands.hpp"
#include "setup/report_snapshot.hpp"
#include "capture/app_state.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::report_send {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The limit counts code points, not bytes or UTF-16 units: five é take ten bytes in UTF-8 and
// still fit a limit of 5. The ellipsis counts toward the limit, so "abcdef" at 5 keeps four
// letters plus "…". Blank text becomes a dash rather than an empty string.
TEST(ReportSendClamp, TrimsFillsAndCutsInCharacters) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  };
  // U+3000 is the ideographic space, so trimming has to know Unicode blanks as well as the ASCII
  // ones.
  const std::vector<Case> cases = {
      {"  hello \n", 10, "hello"},
      {" \t\u3000\n", 10, "—"},
      {"", 5, "—"},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd…"},
      {"ééééé", 5, "ééééé"},
      {"éééééé", 5, "éééé…"},
      {"🎹🎹🎹", 2, "🎹…"},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp(c.text, c.limit), c.expected) << c.text;
}

// Characters outside the allowed set are dropped, not replaced: "a:b/c_d.txt" loses the colon and
// the slash and becomes "abc_d.txt". The fallback takes over when what is left lacks a lower-case
// ".txt" ending, has nothing before it, or is too long.
TEST(ReportSendFileName, KeepsSafeTxtNamesElseTheFallback) {
  // 126 + 4 = 130 characters falls back while 116 + 4 = 120 is kept unchanged. Both names hold
  // allowed characters alone, so the length is what decides.
  const std::string allowed130 = std::string(126, 'a') + ".txt";
  const std::string allowed120 = std::string(116, 'a') + ".txt";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tavrin-studio-report-2025-01-02T03-04-05-678.txt", "tavrin-studio-report-2025-01-02T03-04-05-678.txt"},
      {"My report.txt", "Myreport.txt"},
      {"a:b/c_d.txt", "abc_d.txt"},
      {"rapport-é.txt", "rapport-.txt"},
      {"x.TXT", "tavrin-studio-report.txt"},
      {".txt", "tavrin-studio-report.txt"},
      {"", "tavrin-studio-report.txt"},
      {"notes.md", "tavrin-studio-report.txt"},
      {"tavrin-capture-x.jsonl", "tavrin-studio-report.txt"},
      {allowed130, "tavrin-studio-report.txt"},
      {allowed120, allowed120},
  };
  for (const auto& [requested, expected] : cases) EXPECT_EQ(safe_file_name(requested), expected) << requested;
}

// Everything but the fields is fixed, and the whole-message comparison below spells out these same
// texts, so changing one here means changing it there.
ReportSummary summary_with(std::vector<SummaryField> fields) {
  return {"Ann", "It broke", "I pressed Add version", std::move(fields), "2025-01-02T03:04:05.678Z"};
}

// Names and values are tiny: thirty of these fields come to 110 characters (ten of 3, twenty of
// 4). The character budget is therefore never near, and a cut can come from the field count alone.
std::vector<SummaryField> short_fields(size_t count) {
  std::vector<SummaryField> fields;
  for (size_t i = 0; i < count; ++i) fields.push_back({fmt::format("f{}", i), "v", i % 2 == 0});
  return fields;
}

TEST(ReportSendPayload, MessageShapeBudgetAndFieldCap) {
  // Both sides are parsed before they are compared, so key order and blanks do not matter here.
  // The next two checks look at the raw text for that reason.
  auto message = json::parse(discord_payload(summary_with({}), std::nullopt));
  EXPECT_EQ(message, json::parse(R"({"allowed_mentions":{"parse":[]},"embeds":[{"author":{"name":"Ann"},
      "description":"I pressed Add version","fields":[],"footer":{"text":"Full report attached"},"timestamp":"2025-01-02T03:04:05.678Z",
      "title":"It broke"}],"flags":4096})"));
  // The first blank in the whole text must be the one after the "I" of the description. A blank
  // after a colon or comma earlier in the message would be found first and fail the check.
  EXPECT_EQ(discord_payload(summary_with({}), std::nullopt).front(), '{');
  EXPECT_EQ(discord_payload(summary_with({}), std::nullopt).find(' '), discord_payload(summary_with({}), std::nullopt).find("I pressed") + 1)
      << "compact: the only blanks are inside texts";

  auto with_image = json::parse(discord_payload(summary_with({}), SCREENSHOT_NAME));
  EXPECT_EQ(with_image["embeds"][0]["image"]["url"], "attachment://tavrin-screen.jpg");

  // 256 + 1,024 = 1,280 characters for one field, the step between the totals given below. Discord
  // allows 6,000 characters over an embed's texts, so 5,092 fits and 6,372 does not. The 20 in
  // that sum is the length of the footer, "Full report attached".
  const SummaryField big{std::string(256, 'n'), std::string(1024, 'v'), true};
  struct Case {
    std::string name;
    ReportSummary summary;
    size_t kept;
  };
  // Long texts: 256 + 256 + 2,000 + 20 = 2,532; two big fields bring it to 5,092, a third to 6,372.
  ReportSummary long_texts{std::string(300, 'a'), std::string(300, 't'), std::string(2500, 'd'), {big, big, big, {"x", "y"}}, "t"};
  // Filling stops at the first field that does not fit: after the third big field the
  // two-character {"x", "y"} is left out too, so the kept fields are an unbroken run from the
  // front. Blank names and values are counted after they became dashes, so thirty such fields come
  // to 60 characters and the cap of 25 fields does the cutting.
  const std::vector<Case> cases = {
      {"no fields", summary_with({}), 0},
      {"30 short", summary_with(short_fields(30)), 25},
      {"the third goes over, though a later one would fit", long_texts, 2},
      {"blank values count one character", {"a", "b", "c", std::vector<SummaryField>(30, SummaryField{" ", "\n"}), "t"}, 25},
  };
  for (const auto& c : cases) {
    auto fields = json::parse(discord_payload(c.summary, std::nullopt))["embeds"][0]["fields"];
    EXPECT_EQ(fields.size(), c.kept) << c.name;
  }

  // The same clamping applies inside the message: 300 letters of title become 255 plus the
  // ellipsis, which is 256 characters, and a blank author or field value becomes a dash.
  auto texts = summary_with({{"Empty", "   ", false}});
  texts.title = std::string(300, 't');
  texts.author = "  \n ";
  auto fitted = json::parse(discord_payload(texts, std::nullopt))["embeds"][0];
  EXPECT_EQ(fitted["title"], std::string(255, 't') + "…");
  EXPECT_EQ(fitted["author"]["name"], "—");
  EXPECT_EQ(fitted["fields"][0], json::parse(R"({"name":"Empty","value":"—","inline":false})"));
  // Exactly 256 characters is still within the limit, so the title keeps its last letter and gets
  // no ellipsis.
  texts.title = std::string(256, 't');
  EXPECT_EQ(json::parse(discord_payload(texts, std::nullopt))["embeds"][0]["title"], std::string(256, 't'));
}

// 401, 403 and 404 share one sentence, since trying again would not help, while the 5xx answers
// suggest a later try. 599 shows that the whole range is meant and not a list of known codes. A
// redirect such as 302 is no success either and gets the general sentence.
TEST(ReportSendRejection, SentencePerStatus) {
  const std::vector<std::pair<uint16_t, std::string>> cases = {
      {401, "The report inbox isn't accepting reports (HTTP 401). Use Copy report or Save as file instead."},
      {403, "The report inbox isn't accepting reports (HTTP 403). Use Copy report or Save as file instead."},
      {404, "The report inbox isn't accepting reports (HTTP 404). Use Copy report or Save as file instead."},
      {413, "The report is too large to send. Use Save as file and send it another way."},
      {429, "Too many reports were sent just now. Wait a minute, then send again."},
      {500, "The report inbox is having trouble (HTTP 500). Try again in a few minutes."},
      {502, "The report inbox is having trouble (HTTP 502). Try again in a few minutes."},
      {599, "The report inbox is having trouble (HTTP 599). Try again in a few minutes."},
      {400, "The report wasn't accepted (HTTP 400). Use Copy report or Save as file instead."},
      {302, "The report wasn't accepted (HTTP 302). Use Copy report or Save as file instead."},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(describe_rejection(status), text) << status;
}

// Each case starts from one valid object and spoils a single thing, so a refusal can be traced to
// that one change. The first assertion stops the test if the starting object itself is refused, as
// the later refusals would then prove nothing.
TEST(ReportSendArgs, RefusesBadArgumentsBeforeAnythingRuns) {
  auto valid = json::parse(R"({"summary":{"author":"A","title":"T","description":"D","fields":[{"name":"n","value":"v"}],
      "timestamp":"t"},"report":"r","fileName":"f.txt"})");
  auto parsed = parse_send_args(valid);
  ASSERT_TRUE(parsed) << parsed.error().message;
  // The valid object leaves out "inline", "includeScreenshot" and "capture": absent optional
  // values mean false, false and no capture.
  EXPECT_FALSE(parsed->summary.fields[0].is_inline);
  EXPECT_FALSE(parsed->include_screenshot);
  EXPECT_FALSE(parsed->capture);

  const std::vector<std::string> broken = {"/summary/author", "/summary/fields", "/summary/timestamp", "/report", "/fileName"};
  for (const auto& pointer : broken) {
    auto args = valid;
    json::json_pointer at(pointer);
    // The pointer is split because erasing needs the containing object and a key:
    // "/summary/author" becomes the object at "/summary" and the key "author". For "/report" the
    // parent is the root itself.
    args[at.parent_pointer()].erase(at.back());
    EXPECT_FALSE(parse_send_args(args)) << pointer << " missing";
  }
  // Wrong types are refused, not converted: the text "true" is no boolean and null is no field
  // value. The capture object is refused because it has a file name but no text.
  for (auto [pointer, value] : std::vector<std::pair<std::string, json>>{{"/summary/title", 3},
                                                                         {"/summary/fields/0/inline", "yes"},
                                                                         {"/summary/fields/0/value", nullptr},
                                                                         {"/includeScreenshot", "true"},
                                                                         {"/capture", json::object({{"file_name", "x"}})}}) {
    auto args = valid;
    // Indexing by pointer creates a missing key, so "/includeScreenshot" and "/capture", which the
    // valid object lacks, are added here and not just replaced.
    args[json::json_pointer(pointer)] = value;
    EXPECT_FALSE(parse_send_args(args)) << pointer;
  }
  // For the optional values an explicit null counts the same as leaving the key out.
  auto args = valid;
  args["capture"] = nullptr;
  args["includeScreenshot"] = nullptr;
  EXPECT_TRUE(parse_send_args(args));
}

// The fake inbox on loopback, with its test CA.
class FakeInbox {
 public:
  // With a certificate name, the fake's certificate carries that name alone ("{port}" filled in).
  explicit FakeInbox(std::optional<std::string> certificate_name = std::nullopt)
      : program_("/usr/bin/python3", arguments(dir_.path(), certificate_name), dir_.path()) {
    // Runs last, since the port is read from the output of a program that must already be started.
    // On failure the port is 0 and the test is marked failed.
    port_ = started_port();
  }
  // The fake holds a "stall" for 10 s: the send gives up after one. Every other answer is waited for.
  Inbox inbox(std::string_view answer) const {
    // The last path segment tells the fake which answer to give, so one running fake can serve
    // many cases. The middle of the path is a marker that tests search for in error texts and
    // logs.
    return {fmt::format("https://127.0.0.1:{}/api/webhooks/42/SECRET-TOKEN-9f3/{}", port_, answer),
            (dir_ / "ca.pem").string(), answer == "stall" ? std::chrono::milliseconds(1s) : test::LONG_WAIT};
  }
  // The next request the fake logged.
  json next_request() {
    // Request lines are told from other output by their opening brace, and the search starts at
    // seen_, past the lines already dealt with.
    auto line = program_.wait_for([](const std::string& l) { return l.starts_with("{"); }, seen_);
    // Moves past everything printed so far, not just past the line returned. Read each request
    // before sending the next, or it can be skipped.
    seen_ = program_.line_count();
    // An empty line means that no request came. It gives a null JSON value, where parsing it would
    // throw.
    return line.empty() ? json() : json::parse(line);
  }
  // Takes off one line for the PORT announcement, the reason seen_ starts at 1 as well. Any
  // further line the fake prints is counted as a request.
  size_t requests() { return program_.line_count() - 1; }

 private:
  // The port the fake names once its certificates are made. Under a heavy load (several suites
  // starting fakes at once) that can take long, so no short limit: the start fails when the fake
  // ends without naming it, or only after the test's own time.
  int started_port() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // The added newline lets the search find PORT at the start of a line even when it is the
      // very first one. "\nPORT " has six characters, so for "\nPORT 45123" found at 0 the digits
      // start at 6, and stoi stops at the end of the number.
      const std::string output = "\n" + program_.output();
      if (auto at = output.find("\nPORT "); at != std::string::npos) return std::stoi(output.substr(at + 6));
      if (!program_.alive()) {
        // ADD_FAILURE records the failure and goes on. GoogleTest's fatal assertions return from
        // the function without a value, so they cannot be used in one that returns a number.
        ADD_FAILURE() << "the fake inbox ended before listening; its output:\n" << output;
        return 0;
      }
      if (std::chrono::steady_clock::now() - start > 280s) {
        ADD_FAILURE() << "the fake inbox did not listen within 280 s";
        return 0;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Static because it runs in the constructor's initialiser list, when port_ and seen_ have no
  // value yet. The first entry is the program's own name (argv[0]), so the script sees the folder
  // as its first argument and the certificate name, if given, as its second.
  static std::vector<std::string> arguments(const std::filesystem::path& dir, const std::optional<std::string>& certificate_name) {
    std::vector<std::string> args{"python3", TAVRIN_SOURCE_DIR "/tests/fakes/report_inbox.py", dir.string()};
    if (certificate_name) args.push_back(*certificate_name);
    return args;
  }

  // The order of these members matters: program_ is started with dir_'s path, so dir_ must be
  // built first. Destruction goes the other way round, so the folder is still there while program_
  // is being destroyed.
  test::TempDir dir_;
  test::RunningProgram program_;
  int port_ = 0;
  size_t seen_ = 1;
};

// The plain case, without capture or screenshot. Tests add what they need to their own copy.
ProblemReport a_report() {
  ProblemReport report;
  report.summary = summary_with({{"Where", "Projects", true}});
  report.report = "TAVRIN STUDIO — PROBLEM REPORT\n";
  report.file_name = "tavrin-studio-report-2025-01-02T03-04-05-678.txt";
  return report;
}

// Keeps the order of the request body, so comparing the result checks the order of the parts as
// well as their names.
std::vector<std::string> part_names(const json& request) {
  std::vector<std::string> names;
  for (const auto& part : request["parts"]) names.push_back(part["name"]);
  return names;
}

TEST(ReportSendInbox, PostsThePartsInOrderWithTheirNamesAndTypes) {
  FakeInbox fake;
  // The length is given explicitly: four marker bytes and "jpeg" make 8. The first four come back
  // as "ffd8ffe0" in the fake's record of the part's head.
  report_snapshot::set_shown(std::string("\xFF\xD8\xFF\xE0jpeg", 8));
  auto report = a_report();
  // Exactly the largest size allowed, which must still go out whole. The next test refuses one
  // byte more.
  report.capture = CaptureAttachment{"tavrin-capture-x.jsonl", std::string(CAPTURE_MAX_BYTES, 'c')};
  report.include_screenshot = true;
  auto sent = send_problem_report(fake.inbox("204"), report);
  ASSERT_TRUE(sent) << sent.error();
  auto request = fake.next_request();
  // The number in a part's name stands for its role, not its position: files[1] is the screenshot
  // and files[2] the capture, which goes ahead of it. The numbers stay the same when a part is
  // missing.
  EXPECT_EQ(part_names(request), (std::vector<std::string>{"payload_json", "files[0]", "files[2]", "files[1]"}));
  const auto& parts = request["parts"];
  // The JSON goes as a plain form field, so it has neither a file name nor a content type of its
  // own.
  EXPECT_TRUE(parts[0]["filename"].is_null());
  EXPECT_TRUE(parts[0]["type"].is_null());
  EXPECT_EQ(json::parse(parts[0]["text"].get<std::string>())["embeds"][0]["image"]["url"], "attachment://tavrin-screen.jpg");
  EXPECT_EQ(parts[1]["filename"], report.file_name);
  EXPECT_EQ(parts[1]["type"], "text/plain; charset=utf-8");
  EXPECT_EQ(parts[2]["filename"], "tavrin-studio-report.txt");
  EXPECT_EQ(parts[2]["type"], "application/x-ndjson");
  EXPECT_EQ(parts[2]["bytes"], CAPTURE_MAX_BYTES);
  EXPECT_EQ(parts[3]["filename"], "tavrin-screen.jpg");
  EXPECT_EQ(parts[3]["type"], "image/jpeg");
  EXPECT_EQ(parts[3]["head"], "ffd8ffe0");

  // Without the screenshot asked for, none goes, though one is held.
  report.include_screenshot = false;
  report.capture.reset();
  ASSERT_TRUE(send_problem_report(fake.inbox("200"), report));
  request = fake.next_request();
  EXPECT_EQ(part_names(request), (std::vector<std::string>{"payload_json", "files[0]"}));
  // The message must not mention the image when the file is not sent, since its attachment address
  // would point at nothing.
  EXPECT_FALSE(json::parse(request["parts"][0]["text"].get<std::string>())["embeds"][0].contains("image"));
}

// The fake runs although no request should reach it: a send that got past a check would show up in
// its count.
TEST(ReportSendInbox, ChecksThatFailPostNothing) {
  FakeInbox fake;
  auto report = a_report();
  report.capture = CaptureAttachment{"c.jsonl", std::string(CAPTURE_MAX_BYTES + 1, 'c')};
  EXPECT_EQ(send_problem_report(fake.inbox("204"), report).error(),
            "The session capture is too large to send. Remove it and send again, or save it as a file.");
  report.capture.reset();
  // A screenshot that was asked for but is no longer held stops the send. The user is told,
  // instead of the report going out without it.
  report.include_screenshot = true;
  report_snapshot::set_shown(std::nullopt);
  EXPECT_EQ(send_problem_report(fake.inbox("204"), report).error(),
            "The screenshot is no longer available. Remove it and send again, or close and reopen Report a problem.");
  // Anything but an https address counts as having no inbox, so blank and http addresses give the
  // same sentence as a build without one. Giving the address alone leaves the Inbox's other
  // members at their defaults.
  for (std::string url : {"", "  ", "http://127.0.0.1/x", "ftp://x"})
    EXPECT_EQ(send_problem_report({url}, a_report()).error(), NO_INBOX_TEXT) << url;
  // Gives a request sent by mistake time to reach the fake and be logged. Counting at once could
  // pass too early.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fake.requests(), 0u);
  // Blanks around the address are trimmed before its scheme is looked at. Names under .invalid are
  // reserved and never resolve, so a true answer cannot come from reaching the host.
  EXPECT_TRUE(sending_available("  https://example.invalid/hook \n"));
  EXPECT_FALSE(sending_available("http://example.invalid/hook"));
}

// A loopback port that nobody listens on.
int closed_port() {
  // The socket is bound but never listens, and it is closed before the port is used, so a
  // connection to that port is refused quickly instead of timing out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves the port at 0, which asks the system to choose a free one. getsockname then
  // tells which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The port is in network byte order, and the address built from it needs the host's.
  return ntohs(address.sin_port);
}

TEST(ReportSendInbox, EachAnswerGivesItsSentenceAndNoneNamesTheAddress) {
  FakeInbox fake;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"400", "The report wasn't accepted (HTTP 400). Use Copy report or Save as file instead."},
      {"401", "The report inbox isn't accepting reports (HTTP 401). Use Copy report or Save as file instead."},
      {"403", "The report inbox isn't accepting reports (HTTP 403). Use Copy report or Save as file instead."},
      {"404", "The report inbox isn't accepting reports (HTTP 404). Use Copy report or Save as file instead."},
      {"413", "The report is too large to send. Use Save as file and send it another way."},
      {"429", "Too many reports were sent just now. Wait a minute, then send again."},
      {"502", "The report inbox is having trouble (HTTP 502). Try again in a few minutes."},
      {"stall", "Sending took too long and was stopped. Check your internet connection, then send again."},
  };
  for (const auto& [answer, text] : cases) {
    auto sent = send_problem_report(fake.inbox(answer), a_report());
    ASSERT_FALSE(sent) << answer;
    EXPECT_EQ(sent.error(), text) << answer;
  }
  // The connection is refused before any TLS exchange, so the empty trust file plays no part in
  // this outcome.
  Inbox closed{fmt::format("https://127.0.0.1:{}/api/webhooks/42/SECRET-TOKEN-9f3", closed_port()), "", 1s};
  EXPECT_EQ(send_problem_report(closed, a_report()).error(),
            "Couldn't reach the internet to send the report. Check your connection, then send again.");
  // A certificate nobody vouches for: libcurl's own text, without the address.
  Inbox untrusted = fake.inbox("204");
  // Without the test CA the fake's certificate cannot be verified, so the send ends in the TLS
  // handshake, before any HTTP request goes out.
  untrusted.trust_file.clear();
  auto refused = send_problem_report(untrusted, a_report());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Couldn't send the report: ")) << refused.error();
  EXPECT_EQ(refused.error().find("SECRET-TOKEN"), std::string::npos) << refused.error();
}

// libcurl quotes the name of a certificate it refuses: a fake whose certificate is named after the
// inbox's whole address, private path included, makes the client's own error text carry them.
TEST(ReportSendInbox, TransportErrorsAreScrubbedOfTheAddress) {
  FakeInbox fake("https://127.0.0.1:{port}/api/webhooks/42/SECRET-TOKEN-9f3/204");
  auto refused = send_problem_report(fake.inbox("204"), a_report());
  ASSERT_FALSE(refused);
  // The address is replaced inside libcurl's sentence while the rest of it stays readable. The
  // opening words are libcurl's own, so this check depends on that library's wording.
  EXPECT_TRUE(refused.error().starts_with("Couldn't send the report: SSL: certificate subject name '(inbox address)'"))
      << refused.error();
  EXPECT_EQ(refused.error().find("SECRET-TOKEN"), std::string::npos) << refused.error();
  // Looks for the path apart from the token, so that cutting out the token alone would not be
  // enough.
  EXPECT_EQ(refused.error().find("/api/webhooks"), std::string::npos) << refused.error();
}

// The dispatcher's context needs an event sink, but this test checks replies and logs, so events
// are dropped.
class NullEvents : public commands::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

TEST(ReportSendInbox, CommandsAnswerAndLogWithoutTheAddress) {
  FakeInbox fake;
  AppState app;
  NullEvents events;
  // Tasks run at once on the calling thread, so the reply has been stored by the time dispatch
  // returns. The helper below relies on this: it hands out a reference to a local variable and
  // reads it straight afterwards.
  commands::Dispatcher dispatcher{{app, events}, [](std::function<void()> task) { task(); }};
  register_report_send_commands(dispatcher);
  // Folds both outcomes into one text, the reply's body or "ERROR " and the message, so one
  // comparison covers success and failure.
  auto call = [&dispatcher](std::string_view name, std::string_view args) {
    commands::CommandResult result;
    dispatcher.dispatch(name, args, [&result](commands::CommandResult r) { result = std::move(r); });
    return result ? result->body : "ERROR " + result.error().message;
  };
  // The keys follow two styles: "fileName" at the top but "file_name" inside the capture. Both are
  // needed as written for the arguments to be accepted.
  const std::string args = R"({"summary":{"author":"Ann","title":"T","description":"D","fields":[],"timestamp":"t"},
      "report":"text","fileName":"r.txt","capture":{"file_name":"c.jsonl","text":"{}\n"}})";

  // This build has no inbox of its own: sending is off.
  EXPECT_EQ(call("report_sending_available", "{}"), "false");
  EXPECT_EQ(call("send_problem_report", args), "ERROR " + std::string(NO_INBOX_TEXT));

  // Starts before the first send that reaches the fake, so the log lines of the 204, 429 and
  // stalled sends are gathered into one text.
  testing::internal::CaptureStderr();
  replace_inbox(fake.inbox("204"));
  EXPECT_EQ(call("report_sending_available", "{}"), "true");
  EXPECT_EQ(call("send_problem_report", args), "null");
  // With a capture but no screenshot, files[1] is simply missing and the capture keeps its number.
  EXPECT_EQ(part_names(fake.next_request()), (std::vector<std::string>{"payload_json", "files[0]", "files[2]"}));
  replace_inbox(fake.inbox("429"));
  EXPECT_EQ(call("send_problem_report", args), "ERROR Too many reports were sent just now. Wait a minute, then send again.");
  replace_inbox(fake.inbox("stall"));
  auto stalled = call("send_problem_report", args);
  // The replacement would outlast this test, so the built-in inbox is put back before the checks
  // that follow.
  replace_inbox(built_in_inbox());
  auto logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("problem report sent ("), std::string::npos) << logged;
  // The log names the status and its reason phrase, while the user's sentence for 429 mentions
  // neither.
  EXPECT_NE(logged.find("problem report rejected: HTTP 429 Too Many Requests"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("SECRET-TOKEN"), std::string::npos) << logged;
  EXPECT_EQ(stalled.find("SECRET-TOKEN"), std::string::npos) << stalled;
}

}  // namespace
}  // namespace tavrin::report_send
