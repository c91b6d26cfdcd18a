#include "shell/desktop.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tavrin::shell {
namespace {

// Door 2 and tavrin-cli must start without GTK and WebKit: only the window library links them.
// Nor do they map the libraries loaded on first use (HTTP, opener, notifications) at start.
TEST(Desktop, HeadlessProgramsLinkNoWindowLibraries) {
  for (const char* program : {TAVRIN_CLI_PATH, TAVRIN_STUDIO_PATH}) {
    auto linked = test::run_process({"/usr/bin/ldd", program});
    ASSERT_EQ(linked.exit_code, 0) << linked.err;
    for (const char* library :
         {"libgtk-3", "libwebkit2gtk", "libayatana-appindicator", "libcurl", "libgio-2.0", "libnotify"})
      EXPECT_EQ(linked.out.find(library), std::string::npos) << program << " links " << library;
  }
}

TEST(Desktop, NoWindowMeansNoDialogToAsk) {
  ASSERT_EQ(desktop(), nullptr);
  set_dialog_hooks({});
  bool answered = false;
  show_file_dialog({}, [&](DialogAnswer answer) {
    answered = true;
    EXPECT_FALSE(answer.has_value());
  });
  EXPECT_TRUE(answered);
  EXPECT_TRUE(ask_second_instance());
}

}  // namespace
}  // namespace tavrin::shell
