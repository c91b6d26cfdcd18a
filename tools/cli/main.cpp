// tavrin-cli: scripts the core without a window. Every command goes through the dispatcher.
#include <cstring>
#include <iostream>

#include "cli_subcommands.hpp"
#include "shell/console.hpp"
#include "shell/dialogs.hpp"

namespace {

int usage() {
  std::cerr << "usage:\n"
               "  tavrin-cli invoke NAME ['JSON']   run a command with a JSON object of arguments\n"
               "  tavrin-cli normalize 'JSON'        show the event the core makes of a control-surface message\n"
               "  tavrin-cli link TAKE SET Saved|Snapshot  link a take's snapshot pointers to a saved set\n"
               "  tavrin-cli capture [--port N] [--seconds S] [--events]  run live capture headless\n"
               "  tavrin-cli sound PATH              show the sound of a Live Set (chains, plug-ins, drums, samples)\n"
               "  tavrin-cli listening-copy SOURCE OUTPUT  make the MP3 listening copy of an audio file\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  // A local user's own tool: commands may write wherever its user names, without a save dialog.
  tavrin::shell::grant_every_save_path();
  std::string sub = argv[1];
  // Standard output holds the reply alone, so scripts can parse it; trace lines go to standard
  // error. `capture` is the exception: its trace lines are its output.
  if (sub != "capture") tavrin::shell::print_lines_to_standard_error();
  if (sub == "invoke" && (argc == 3 || argc == 4)) return tavrin::cli::invoke(argv[2], argc == 4 ? argv[3] : "{}");
  if (sub == "normalize" && argc == 3) return tavrin::cli::normalize(argv[2]);
  if (sub == "link" && argc == 5) return tavrin::cli::link(argv[2], argv[3], argv[4]);
  if (sub == "capture") return tavrin::cli::capture(argc - 2, argv + 2);
  if (sub == "sound" && argc == 3) return tavrin::cli::sound(argv[2]);
  if (sub == "listening-copy" && argc == 4) return tavrin::cli::listening_copy(argv[2], argv[3]);
  return usage();
}
