/*
 * Answers the interface's "plugin:" keys. The body is parsed once, then the name is compared with
 * one key after another, and the matching branch sends the reply. Most replies are made on the
 * calling thread; a file dialog takes the reply function along to the main thread and answers from
 * the dialog's callback. JSON null stands both for "done" and for "nothing chosen".
 */
#include "shell/shell_services.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "shell/app_context.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_thread.hpp"
#include "shell/opener.hpp"

namespace tavrin::shell {
namespace {

using nlohmann::json;

IpcReply json_reply(const json& value) { return IpcReply{200, "application/json", value.dump()}; }

// An absent key and a value that is not a string both give an empty string, so callers need only
// one check.
std::string text_of(const json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

DialogOptions dialog_options(const json& args, bool save) {
  DialogOptions options;
  options.save = save;
  // A save dialog names a single file, so "directory" and "multiple" are ignored when saving.
  options.directory = !save && args.value("directory", false);
  options.multiple = !save && args.value("multiple", false);
  options.title = text_of(args, "title");
  if (auto path = text_of(args, "defaultPath"); !path.empty()) options.default_path = path;
  if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
    for (const auto& item : *filters) {
      // Items that are not objects are skipped, but a filter without usable extensions is still
      // kept, with an empty list.
      if (!item.is_object()) continue;
      DialogFilter filter{text_of(item, "name"), {}};
      if (auto ext = item.find("extensions"); ext != item.end() && ext->is_array())
        for (const auto& e : *ext)
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

// The atomic counter hands out different ids from 1 up, whichever threads ask.
uint64_t next_listener_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

IpcReply opener_reply(const std::expected<void, std::string>& done) {
  if (done) return json_reply(nullptr);
  return error_reply(500, done.error());
}

}  // namespace

void handle_shell_service(Door door, const config::CommandAuthority& authority, const std::string& name,
                          const std::string& body, ReplyFn reply) {
  auto parsed = commands::parse_command_args(body);
  if (!parsed) {
    reply(error_reply(400, parsed.error()));
    return;
  }
  const json& args = *parsed;
  if (name == "plugin:app|version") return reply(json_reply(std::string(config::VERSION_TEXT)));
  if (name == "plugin:notification|is_permission_granted") return reply(json_reply(true));
  // Events reach every page of a door; a subscription only needs its id back for unlisten.
  if (name == "plugin:event|listen") return reply(json_reply(next_listener_id()));
  if (name == "plugin:event|unlisten") return reply(json_reply(nullptr));
  if (name == "plugin:opener|open_url") {
    const std::string url = text_of(args, "url");
    // The authority judges the address before the opener gets it, and its refusal text goes back
    // to the page.
    if (auto allowed = authority.check_open_url(url); !allowed) return reply(error_reply(500, allowed.error()));
    return reply(opener_reply(open_url(url)));
  }
  if (name == "plugin:opener|reveal_item_in_dir") return reply(opener_reply(reveal_item_in_dir(text_of(args, "path"))));
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
    bool save = name == "plugin:dialog|save";
    if (door == Door::Loopback && !dialog_hooks().file_dialog) return reply(error_reply(500, NO_DIALOGS_IN_BROWSER));
    auto options = dialog_options(args, save);
    // Both lambdas below copy their captures, so the copies share one ReplyFn through this
    // pointer. `reply` is moved from here on and must not be called again in this function.
    auto shared = std::make_shared<ReplyFn>(std::move(reply));
    post_to_main([options, shared] {
      show_file_dialog(options, [options, shared](DialogAnswer answer) {
        if (!answer || answer->empty()) return (*shared)(json_reply(nullptr));
        // With "multiple" the page gets an array even for one file, ["/a"]; without it, the bare
        // string "/a".
        if (options.multiple) return (*shared)(json_reply(*answer));
        (*shared)(json_reply(answer->front()));
      });
    });
    return;
  }
  reply(error_reply(404, commands::not_found_text(name)));
}

}  // namespace tavrin::shell
