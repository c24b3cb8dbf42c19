#include "platform/pseudo_terminal.h"

namespace kyt::platform {

bool HasPseudoTerminals() { return true; }

}  // namespace kyt::platform
