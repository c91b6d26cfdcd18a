/*
 * A mutex-guarded map from type to type-erased pointer backs the header's templates, which restore
 * the type with a static cast; that cast holds because manage and managed both key on typeid(T).
 */
#include "shell/managed_state.hpp"

#include <map>

#include <fmt/format.h>

namespace tavrin::shell {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::type_index, std::shared_ptr<void>> values;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void manage_any(std::type_index type, std::string_view, std::shared_ptr<void> value) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  // emplace leaves an existing entry alone, so the first registration wins.
  reg.values.emplace(type, std::move(value));
}

std::shared_ptr<void> find_managed(std::type_index type) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.values.find(type);
  // Null means unregistered, which managed turns into the error text.
  return found == reg.values.end() ? nullptr : found->second;
}

std::string not_managed_text(std::string_view type_name, std::string_view key, std::string_view command) {
  return fmt::format("state {} is not set up for argument `{}` of command `{}`; the program registers it at start-up",
                     type_name, key, command);
}

}  // namespace tavrin::shell
