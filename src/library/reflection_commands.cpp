// Report reflections as commands: add (failure text passed on as it is), list, update and delete
// (coded).
#include <string>

#include "commands/args.hpp"
#include "library/library_commands.hpp"
#include "library/report_reflections.hpp"
#include "library/storage_call.hpp"

namespace tavrin::library {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::fail;
using commands::json;

// Fills a row from the arguments, then inserts it. It calls under_storage_lock directly where the
// other three handlers go through a coded call, so the store's message reaches fail without a step
// code.
CommandResult add_report_reflection(const json& args, CommandEnv& env) {
  constexpr std::string_view command = "add_report_reflection";
  reflections::ReportReflectionRow row;
  // Argument keys are camelCase, while the row and its JSON use snake_case. captureIds and
  // evidenceIds are read as single strings, so the caller sends each list already written out as
  // text.
  const std::pair<std::string*, const char*> texts[] = {
      {&row.id, "id"},           {&row.scope_key, "scopeKey"},     {&row.scope_label, "scopeLabel"},
      {&row.context, "context"}, {&row.text, "text"},              {&row.capture_ids, "captureIds"},
      {&row.evidence_ids, "evidenceIds"}};
  for (const auto& [field, key] : texts) {
    auto value = commands::arg<std::string>(args, command, key);
    // Argument errors go back as they are, not through fail, and before the lock is taken, so an
    // incomplete request stores nothing.
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  auto created = commands::arg<uint64_t>(args, command, "createdAtMs");
  if (!created) return std::unexpected(created.error());
  // The argument is read unsigned, but the row field and its SQL binding are signed 64-bit.
  row.created_at_ms = static_cast<int64_t>(*created);
  auto added = under_storage_lock(
      env, [&](const StorageState& state) { return reflections::add_report_reflection(state, row); });
  if (!added) return fail(added.error());
  return commands::ok_null();
}

CommandResult list_report_reflections(const json&, CommandEnv& env) {
  auto rows = coded_read_call(env, "REFLECTIONS_LIST", "Reading your reflections",
                                 [](const StorageState& state) { return reflections::list_report_reflections(state); });
  if (!rows) return fail(rows.error());
  // The store has already built the JSON text, so it becomes the reply without a json object in
  // between.
  return commands::CommandReply{reflections::to_json_text(*rows)};
}

CommandResult update_report_reflection(const json& args, CommandEnv& env) {
  auto id = commands::arg<std::string>(args, "update_report_reflection", "id");
  if (!id) return std::unexpected(id.error());
  auto text = commands::arg<std::string>(args, "update_report_reflection", "text");
  if (!text) return std::unexpected(text.error());
  // An unknown id also ends up here as a failure: the store's "Reflection not found" text is coded
  // with REFLECTION_UPDATE like any SQL error.
  auto updated = coded_storage_call(env, "REFLECTION_UPDATE", "Saving the reflection", [&](const StorageState& state) {
    return reflections::update_report_reflection(state, *id, *text);
  });
  if (!updated) return fail(updated.error());
  return commands::ok_null();
}

CommandResult delete_report_reflection(const json& args, CommandEnv& env) {
  auto id = commands::arg<std::string>(args, "delete_report_reflection", "id");
  if (!id) return std::unexpected(id.error());
  // Repeating a delete gives the same null reply, since the store reports no error for a missing
  // row.
  auto deleted = coded_storage_call(env, "REFLECTION_DELETE", "Deleting the reflection", [&](const StorageState& state) {
    return reflections::delete_report_reflection(state, *id);
  });
  if (!deleted) return fail(deleted.error());
  return commands::ok_null();
}

}  // namespace

void register_reflection_commands(commands::Dispatcher& dispatcher) {
  // The add, update and delete handlers repeat their command name when reading arguments, so a
  // rename has to change both places.
  dispatcher.add("add_report_reflection", add_report_reflection);
  dispatcher.add("list_report_reflections", list_report_reflections);
  dispatcher.add("update_report_reflection", update_report_reflection);
  dispatcher.add("delete_report_reflection", delete_report_reflection);
}

}  // namespace tavrin::library
