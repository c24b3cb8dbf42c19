/*
 * Hands the request for the current folder to the platform layer.
 */
#include "app/app_context.h"

#include "platform/current_folder.h"

namespace kyt {

std::optional<std::string> ReadCurrentDirectory() { return platform::CurrentFolder(); }

}  // namespace kyt
