/*
 * Turns the interface's named commands into calls on the sharing code and turns the outcomes into
 * JSON replies. Each handler reads what it needs from the arguments in turn and returns at the
 * first failure, so sharing code runs only once the reads have succeeded. The publishing handlers
 * that work on an upload in progress also fetch the one managed ShareState, which is how a cancel
 * reaches a preparation started by another command. Errors of the sharing code go through
 * `failed`; argument failures are returned as they came.
 */
#include "sharing/share_commands.hpp"

#include "commands/args.hpp"
#include "releases/release_json.hpp"
#include "releases/preview_args.hpp"
#include "sharing/revocation_and_phones.hpp"
#include "sharing/share_commit.hpp"
#include "sharing/share_prepare.hpp"
#include "shell/managed_state.hpp"

namespace tavrin::share_commands {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::json;

// The error travels as JSON text inside the failure, with the flag set to true beside it;
// share_state builds its failure without that flag.
CommandResult failed(const share_client::ShareError& error) {
  return std::unexpected(commands::CommandFailure{share_client::to_json_text(error), true});
}

CommandResult revoke_command(const json& args, CommandEnv& env) {
  auto project_id = commands::arg<std::string>(args, "share_revoke", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto revoked = share_revoke(env.app, *project_id);
  if (!revoked) return failed(revoked.error());
  return commands::ok_null();
}

CommandResult phone_list_command(const json&, CommandEnv& env) {
  auto phones = phone_list(env.app);
  if (!phones) return failed(phones.error());
  return commands::CommandReply{share_client::phones_json(*phones)};
}

// Only a failed read of the label ends the command here; whatever optional_arg delivers otherwise
// is passed on as it is.
CommandResult phone_connect_command(const json& args, CommandEnv& env) {
  auto label = commands::optional_arg<std::string>(args, "phone_connect", "label");
  if (!label) return std::unexpected(label.error());
  auto pairing = phone_connect(env.app, *label);
  if (!pairing) return failed(pairing.error());
  return commands::CommandReply{to_json_text(*pairing)};
}

CommandResult phone_disconnect_command(const json& args, CommandEnv& env) {
  auto id = commands::arg<std::string>(args, "phone_disconnect", "id");
  if (!id) return std::unexpected(id.error());
  auto removed = phone_disconnect(env.app, *id);
  if (!removed) return failed(removed.error());
  return commands::ok_null();
}

// Hands out shared ownership: the handler's local copy keeps the state alive until its command
// returns. `command` only tells the lookup on whose behalf it is made.
std::expected<std::shared_ptr<ShareState>, commands::CommandFailure> share_state(std::string_view command) {
  auto state = shell::managed<ShareState>("ShareState", "state", command);
  if (!state) return std::unexpected(commands::CommandFailure{state.error()});
  return *state;
}

// The sink holds a reference to the environment's event emitter, not a copy, so it must not be
// called after that emitter is gone. The handlers here pass it straight into a call and keep none.
ProgressSink progress_events(CommandEnv& env) {
  return [&events = env.events](const ProgressEvent& event) { events.emit("share-progress", to_json_text(event)); };
}

CommandResult prepare_command(const json& args, CommandEnv& env) {
  constexpr std::string_view NAME = "share_prepare";
  auto project_id = commands::arg<std::string>(args, NAME, "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto files = releases::preview_files_arg(args, NAME);
  if (!files) return std::unexpected(files.error());
  auto cover = releases::preview_cover_arg(args, NAME);
  if (!cover) return std::unexpected(cover.error());
  auto state = share_state(NAME);
  if (!state) return std::unexpected(state.error());
  // The first star opens the expected, the second the shared pointer. Files and cover are moved
  // into the call and must not be read afterwards.
  auto prepared = share_prepare(env.app, **state, progress_events(env), *project_id, std::move(*files), std::move(*cover));
  if (!prepared) return failed(prepared.error());
  return commands::CommandReply{to_json_text(*prepared)};
}

// Needs neither arguments nor environment: it acts on the same ShareState that prepare_command
// hands to share_prepare.
CommandResult cancel_command(const json&, CommandEnv&) {
  auto state = share_state("share_cancel");
  if (!state) return std::unexpected(state.error());
  share_cancel(**state);
  return commands::ok_null();
}

CommandResult commit_command(const json& args, CommandEnv& env) {
  constexpr std::string_view NAME = "share_commit";
  auto project_id = commands::arg<std::string>(args, NAME, "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto html = commands::arg<std::string>(args, NAME, "html");
  if (!html) return std::unexpected(html.error());
  auto manifest = commands::arg<std::string>(args, NAME, "manifest");
  if (!manifest) return std::unexpected(manifest.error());
  auto fingerprint = commands::arg<std::string>(args, NAME, "fingerprint");
  if (!fingerprint) return std::unexpected(fingerprint.error());
  auto state = share_state(NAME);
  if (!state) return std::unexpected(state.error());
  // The fingerprint takes no part in the commit request; share_commit only stores it in the link
  // it returns.
  auto link = share_commit(env.app, **state, progress_events(env), *project_id, *html, *manifest, *fingerprint);
  if (!link) return failed(link.error());
  return commands::CommandReply{releases::to_json_text(*link)};
}

CommandResult status_command(const json& args, CommandEnv& env) {
  auto project_id = commands::arg<std::string>(args, "share_status", "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto status = share_status(env.app, *project_id);
  if (!status) return failed(status.error());
  return commands::CommandReply{to_json_text(*status)};
}

}  // namespace

// The names repeat the strings that handlers pass to their argument and state lookups, so a
// renamed command has to change in both places.
void register_share_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("share_prepare", prepare_command);
  dispatcher.add("share_cancel", cancel_command);
  dispatcher.add("share_commit", commit_command);
  dispatcher.add("share_status", status_command);
  dispatcher.add("share_revoke", revoke_command);
  dispatcher.add("phone_list", phone_list_command);
  dispatcher.add("phone_connect", phone_connect_command);
  dispatcher.add("phone_disconnect", phone_disconnect_command);
}

}  // namespace tavrin::share_commands
