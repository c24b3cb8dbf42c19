#include "platform/pseudo_terminal.h"

namespace kyt::platform {

// A COM port is no terminal, and Windows has nothing that opens as one.
bool HasPseudoTerminals() { return false; }

}  // namespace kyt::platform
