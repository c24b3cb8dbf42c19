/*
 * Reads the working directory through the error_code overload, so a failed lookup returns nullopt
 * instead of throwing.
 */
#include "app/app_context.h"

#include <filesystem>
#include <system_error>

namespace kyt {

std::optional<std::string> ReadCurrentDirectory() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec || dir.empty()) return std::nullopt;
  return dir.string();
}

}  // namespace kyt
