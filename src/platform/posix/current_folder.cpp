/*
 * Asks for the working folder through the error_code overload, so a deleted folder gives nullopt,
 * not an exception.
 */
#include "platform/current_folder.h"

#include <filesystem>
#include <system_error>

namespace kyt::platform {

std::optional<std::string> CurrentFolder() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec || dir.empty()) return std::nullopt;
  return dir.string();
}

}  // namespace kyt::platform
