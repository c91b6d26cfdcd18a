#pragma once

#include <string>

namespace tavrin::cli {

int invoke(const std::string& name, const std::string& args_json);
// Prints the normalised event of one control-surface message, or the refusal (exit 1).
int normalize(const std::string& message_json);
// Links a take to a saved set (trigger "Saved" or "Snapshot"); prints the rows written.
int link(const std::string& session_id, const std::string& als_path, const std::string& trigger);
// Runs live capture without a window; commands on standard input (arguments after "capture").
int capture(int argc, char** argv);
// Prints the sound of a Live Set as JSON, or the error text (exit 1).
int sound(const std::string& path);
// Makes the MP3 listening copy of one audio file, or prints why not (exit 1).
int listening_copy(const std::string& source, const std::string& output);

}  // namespace tavrin::cli
