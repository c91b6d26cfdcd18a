// tavrin_studio with test hooks: the same program, but its dialogs are answered from the
// environment and a short script of window actions can run once the page is up. Built only
// with the tests; the shipped program has none of this.
//
//   TAVRIN_TEST_SECOND_INSTANCE=quit|open   answer of the "already running" dialog
//   TAVRIN_TEST_DIALOG=PATH                 answer of every file dialog ("cancel": none; "@FILE": FILE's
//                                           first line at each dialog; a PATH ending in "/" answers that
//                                           folder plus the dialog's default name)
//   TAVRIN_TEST_FOLDER_DIALOG=PATH          answer of the folder pickers, before TAVRIN_TEST_DIALOG ("cancel": none)
//   TAVRIN_TEST_REPORT_INBOX=URL            problem reports go to this (fake) inbox ...
//   TAVRIN_TEST_REPORT_CA=FILE              ... trusting the certificates in FILE
//   TAVRIN_TEST_CAPTURE_PORT=PORT           telemetry port, so a running Tavrin on 9001 does not matter
//   TAVRIN_TEST_UPDATE_FEED=URL             the update feed (a fake one), with
//   TAVRIN_TEST_UPDATE_PUBKEY=BASE64        its signing key and
//   TAVRIN_TEST_UPDATE_CA=PATH              the test CA its certificate comes from
//   TAVRIN_TEST_SHARE_BASE=URL          the share service (a fake one on loopback)
//   TAVRIN_TEST_ACTIONS="a; b; ..."          after the page's first command, in order:
//       invoke NAME JSON   the page posts the command through its own door and the reply is printed
//       snapshot PATH      saves the web view as PNG
//       text               prints the page's visible text
//       script FILE [ARG]  runs FILE's text in the page as the body of an async function (ARG, the
//                          rest of the line, as `arg`; the suites' long wait in ms as `long_wait_ms`)
//                          and prints what it returns (the browser tests and real-window scripts
//                          inject their checks this way)
//       open LABEL         opens the sidebar's surface LABEL and prints the start of its text
//       click TEXT         clicks the button or tab whose text is TEXT (waits up to the long wait)
//       wait-text TEXT     waits up to the long wait for TEXT to show on the page
//       report-screenshot  the page asks for the report screenshot; prints its first bytes and
//                          whether the JPEG decodes at the web view's size
//       close              a close request of the window (as from the window manager)
//       visible            prints whether the window is visible
//       tray open|quit     a choice in the tray menu
//       resize W H / size  asks for a window size / prints size and title
//       icon               prints the size the window's _NET_WM_ICON announces
//       live-sim SCENARIO  plays a scenario to the capture port with $TAVRIN_TEST_LIVE_SIM (waits for it)
//
// The actions (window_actions.cpp) are a library the program loads only when it is given some: the
// GTK and WebKit they link cost half a second of a core at every start, and most starts serve door 2.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/run.hpp"
#include "setup/report_send.hpp"
#include "setup/updates.hpp"
#include "shell/dialogs.hpp"
#include "shell/platform_paths.hpp"
#include "shell/second_instance.hpp"
#include "shell/window_actions.hpp"

namespace {

void say(const std::string& line) {
  std::printf("TEST %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  tavrin::shell::DialogHooks hooks;
  if (const char* answer = std::getenv("TAVRIN_TEST_SECOND_INSTANCE")) {
    bool open = std::string(answer) == "open";
    hooks.second_instance = [open] {
      say(std::string("second-instance dialog answered ") + (open ? "Open anyway" : "Quit"));
      return open;
    };
  }
  const char* file_answer = std::getenv("TAVRIN_TEST_DIALOG");
  const char* folder_answer = std::getenv("TAVRIN_TEST_FOLDER_DIALOG");
  if (file_answer || folder_answer) {
    // "@FILE": the answer is FILE's first line when the dialog opens, so a test can change it.
    auto answer_of = [](const char* text, const tavrin::shell::DialogOptions& options) -> tavrin::shell::DialogAnswer {
      if (!text) return std::nullopt;
      std::string chosen = text;
      if (chosen.starts_with('@')) {
        std::ifstream in(chosen.substr(1));
        std::getline(in, chosen);
      }
      if (chosen == "cancel") return std::nullopt;
      if (chosen.ends_with('/') && options.default_path)
        chosen += std::filesystem::path(*options.default_path).filename().string();
      return std::vector<std::string>{chosen};
    };
    hooks.file_dialog = [file_answer, folder_answer, answer_of](const tavrin::shell::DialogOptions& options) {
      return answer_of(options.directory && folder_answer ? folder_answer : file_answer, options);
    };
  }
  tavrin::shell::set_dialog_hooks(std::move(hooks));
  if (const char* inbox = std::getenv("TAVRIN_TEST_REPORT_INBOX")) {
    const char* trust = std::getenv("TAVRIN_TEST_REPORT_CA");
    tavrin::report_send::replace_inbox({.url = inbox, .trust_file = trust ? trust : ""});
  }
  if (const char* feed = std::getenv("TAVRIN_TEST_UPDATE_FEED")) {
    std::string endpoint = feed;
    const char* key = std::getenv("TAVRIN_TEST_UPDATE_PUBKEY");
    const char* ca = std::getenv("TAVRIN_TEST_UPDATE_CA");
    std::string pubkey = key ? key : "", ca_file = ca ? ca : "";
    tavrin::updates::override_updater_config([endpoint, pubkey, ca_file](tavrin::updater::UpdaterConfig& config) {
      config.endpoint = endpoint;
      config.pubkey = pubkey;
      config.ca_file = ca_file;
    });
  }
  uint16_t capture_port = tavrin::shell::CAPTURE_PORT;
  if (const char* port = std::getenv("TAVRIN_TEST_CAPTURE_PORT")) capture_port = static_cast<uint16_t>(std::atoi(port));
  if (const char* script = std::getenv("TAVRIN_TEST_ACTIONS")) {
    auto library = tavrin::shell::executable_path().parent_path() / WINDOW_ACTIONS_LIBRARY;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto start = handle ? reinterpret_cast<decltype(&tavrin_test_window_actions)>(dlsym(handle, WINDOW_ACTIONS_ENTRY)) : nullptr;
    if (!start) {
      say(std::string("cannot load the window actions: ") + dlerror());
      return 1;
    }
    start(script, capture_port);
  }
  return tavrin::run(argc, argv, capture_port);
}
