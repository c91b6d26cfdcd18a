// The notebook's commands. A page from the interface is read strictly: a key given twice, a
// missing key or a value of the wrong type refuses the whole call, so no half-read page is ever
// stored over the producer's words.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/args.hpp"
#include "core/strict_json.hpp"
#include "library/library_commands.hpp"
#include "library/producer_notes.hpp"
#include "library/storage_call.hpp"

namespace tavrin::library {
namespace {

using commands::CommandEnv;
using commands::CommandFailure;
using commands::CommandResult;
using commands::fail;
using commands::json;
using storage::notes::ProducerNote;

// The order is part of the contract: read_note uses these positions (0 to 2 texts, 3 the project,
// 4 and 5 times), and a page sent as an array lists its values the same way.
constexpr const char* NOTE_FIELDS[] = {"id", "title", "body", "project_id", "created_at_ms", "updated_at_ms"};

std::expected<std::string, std::string> note_text(const json& value) {
  return commands::detail::Decode<std::string>::from(value);
}

// Stored as a signed 64-bit integer, so larger times are refused rather than wrapped.
std::expected<uint64_t, std::string> note_time(const json& value) {
  // 9223372036854775807 is the largest time accepted. A value that fails to decode skips the range
  // test and returns the decoder's own error.
  auto time = commands::detail::Decode<uint64_t>::from(value);
  if (time && *time > static_cast<uint64_t>(INT64_MAX))
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected a time in milliseconds", *time));
  return time;
}

// One page as an object with the six keys (unknown keys ignored) or an array of the six values.
std::expected<ProducerNote, std::string> read_note(const json& value) {
  // These point into value, with nullptr for a key that was not given, so both input shapes are
  // read by the same code below.
  std::vector<const json*> fields(std::size(NOTE_FIELDS), nullptr);
  if (value.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto found = value.find(NOTE_FIELDS[i]); found != value.end()) fields[i] = &*found;
  } else if (value.is_array()) {
    // The length must match exactly, so an array page without a project carries null in the fourth
    // place instead of leaving it out.
    if (value.size() != fields.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected struct ProducerNote with {} elements", value.size(), fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = &value[i];
  } else {
    return commands::detail::wrong(value, "struct ProducerNote");
  }
  // Only project_id may be absent. After this loop every pointer except fields[3] is set, and the
  // dereferences below rely on that.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!fields[i] && std::string_view(NOTE_FIELDS[i]) != "project_id")
      return std::unexpected(fmt::format("missing field `{}`", NOTE_FIELDS[i]));

  ProducerNote note;
  // Each target pairs with the field at the same index, so this list has to follow NOTE_FIELDS.
  std::string* texts[] = {&note.id, &note.title, &note.body};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto text = note_text(*fields[i]);
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  // A missing project_id and an explicit null are treated alike: the note keeps its default.
  if (fields[3] && !fields[3]->is_null()) {
    auto project = note_text(*fields[3]);
    if (!project) return std::unexpected(project.error());
    note.project_id = std::move(*project);
  }
  // The times start at index 4 of NOTE_FIELDS, after the three texts and the project.
  uint64_t* times[] = {&note.created_at_ms, &note.updated_at_ms};
  for (std::size_t i = 0; i < std::size(times); ++i) {
    auto time = note_time(*fields[4 + i]);
    if (!time) return std::unexpected(time.error());
    *times[i] = *time;
  }
  return note;
}

// The command's arguments, refused whole when any key is given twice.
std::expected<json, CommandFailure> strict_arguments(std::string_view args_text, std::string_view command,
                                                     std::string_view key) {
  // Empty text counts as an object without keys, so the caller reports its missing key instead of
  // a parse error.
  if (args_text.empty()) return json::object();
  auto args = strict_json::parse(args_text);
  // Text that does not parse has no argument to blame, so the error is reported under the one key
  // the command needs.
  if (!args) return std::unexpected(commands::detail::invalid(command, key, args.error()));
  if (!args->is_object()) return std::unexpected(CommandFailure{"command arguments must be one JSON object"});
  return std::move(*args);
}

// The result points into args, which must outlive it; the callers keep both in the same scope. A
// null value counts as present here and is refused later, by read_note or by the array check.
std::expected<const json*, CommandFailure> required(const json& args, std::string_view command, std::string_view key) {
  auto found = args.find(key);
  if (found == args.end())
    return std::unexpected(
        commands::detail::invalid(command, key, fmt::format("command {} missing required key {}", command, key)));
  return &*found;
}

// A system clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
uint64_t clock_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
}

// The notes are already JSON text when they come back from to_json_text, so the reply carries that
// text directly and no json value is built.
CommandResult list_producer_notes(const json&, CommandEnv& env) {
  auto notes = coded_read_call(env, "NOTES_LIST", "Reading your notes",
                                  [](const StorageState& state) { return storage::notes::list_producer_notes(state); });
  if (!notes) return fail(notes.error());
  return commands::CommandReply{storage::notes::to_json_text(*notes)};
}

// Takes the raw argument text because a repeated key can no longer be seen once an object has been
// built. The page is decoded in full before the storage call begins, so a refused page never
// reaches the store.
CommandResult save_producer_note(std::string_view args_text, CommandEnv& env) {
  constexpr std::string_view command = "save_producer_note";
  auto args = strict_arguments(args_text, command, "note");
  if (!args) return std::unexpected(args.error());
  auto value = required(*args, command, "note");
  if (!value) return std::unexpected(value.error());
  auto note = read_note(**value);
  if (!note) return std::unexpected(commands::detail::invalid(command, "note", note.error()));
  auto saved = coded_storage_call(env, "NOTE_SAVE", "Saving the note", [&](const StorageState& state) {
    return storage::notes::save_producer_note(state, *note);
  });
  if (!saved) return fail(saved.error());
  return commands::ok(json(*saved));
}

// Stores no page text, so it uses the ordinary parsed arguments; the id is passed on exactly as
// given, without trimming.
CommandResult delete_producer_note(const json& args, CommandEnv& env) {
  auto id = commands::arg<std::string>(args, "delete_producer_note", "id");
  if (!id) return std::unexpected(id.error());
  auto deleted = coded_storage_call(env, "NOTE_DELETE", "Deleting the note", [&](const StorageState& state) {
    return storage::notes::delete_producer_note(state, *id);
  });
  if (!deleted) return fail(deleted.error());
  return commands::ok_null();
}

// Every page is read into memory before the storage call, so one bad page among many refuses the
// whole import and none of them is stored. An empty array is accepted and still goes to the store.
CommandResult import_producer_notes(std::string_view args_text, CommandEnv& env) {
  constexpr std::string_view command = "import_producer_notes";
  auto args = strict_arguments(args_text, command, "notes");
  if (!args) return std::unexpected(args.error());
  auto value = required(*args, command, "notes");
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array())
    return std::unexpected(commands::detail::invalid(command, "notes", commands::detail::wrong(**value, "a sequence").error()));
  std::vector<ProducerNote> notes;
  for (const auto& item : **value) {
    auto note = read_note(item);
    if (!note) return std::unexpected(commands::detail::invalid(command, "notes", note.error()));
    notes.push_back(std::move(*note));
  }
  auto imported = coded_storage_call(env, "NOTES_IMPORT", "Moving your notes into the library",
                                     [&](const StorageState& state) {
                                       // The clock is read once for the whole batch and not once
                                       // for each page.
                                       return storage::notes::import_producer_notes(state, notes, clock_ms());
                                     });
  if (!imported) return fail(imported.error());
  return commands::ok(json(*imported));
}

}  // namespace

// Commands that take pages are registered with add_text, which hands over the raw text their
// strict reading needs; the other two receive parsed json.
void register_note_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("list_producer_notes", list_producer_notes);
  dispatcher.add_text("save_producer_note", save_producer_note);
  dispatcher.add("delete_producer_note", delete_producer_note);
  dispatcher.add_text("import_producer_notes", import_producer_notes);
}

}  // namespace tavrin::library
