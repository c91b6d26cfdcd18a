// State the shell hands to commands by type (besides AppState, which every command receives):
// registered once by start-up, in a fixed order, and alive until the process ends.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

namespace tavrin::shell {

void manage_any(std::type_index type, std::string_view type_name, std::shared_ptr<void> value);
std::shared_ptr<void> find_managed(std::type_index type);
std::string not_managed_text(std::string_view type_name, std::string_view key, std::string_view command);

// Registers `value` under its type; a second registration of the same type is ignored.
template <class T>
void manage(std::shared_ptr<T> value, std::string_view type_name) {
  manage_any(typeid(T), type_name, std::move(value));
}

// The registered value of type T, or the shell's text naming the argument key and the command.
template <class T>
std::expected<std::shared_ptr<T>, std::string> managed(std::string_view type_name, std::string_view key,
                                                       std::string_view command) {
  if (auto found = find_managed(typeid(T))) return std::static_pointer_cast<T>(found);
  return std::unexpected(not_managed_text(type_name, key, command));
}

}  // namespace tavrin::shell
