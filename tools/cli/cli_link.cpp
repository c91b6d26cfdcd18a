// `tavrin-cli link TAKE SET Saved|Snapshot`: links a take to a saved set as the linking thread
// would (same log lines, one retry after a failed save), against the app data folder's library.
#include <iostream>

#include "app/library_setup.hpp"
#include "capture/als_identity.hpp"
#include "capture/app_state.hpp"
#include "cli_subcommands.hpp"
#include "shell/platform_paths.hpp"

namespace tavrin::cli {

int link(const std::string& session_id, const std::string& als_path, const std::string& trigger) {
  als_identity::LinkTrigger parsed;
  if (trigger == "Saved") {
    parsed = als_identity::LinkTrigger::Saved;
  } else if (trigger == "Snapshot") {
    parsed = als_identity::LinkTrigger::Snapshot;
  } else {
    std::cerr << "The trigger must be Saved or Snapshot, not \"" << trigger << "\".\n";
    return 2;
  }
  AppState app;
  if (auto library = open_library(app, shell::app_data_dir()); !library) {
    std::cout << library.error() << '\n';
    return 1;
  }
  als_identity::LinkJob job{session_id, als_path, app.storage->value, parsed};
  auto outcome = als_identity::run_link_job(job);
  if (!outcome) {
    std::cout << outcome.error() << '\n';
    return 1;
  }
  std::cout << *outcome << '\n';
  return 0;
}

}  // namespace tavrin::cli
