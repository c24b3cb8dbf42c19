// The name of the machine the program runs on, for the record's "station".
#pragma once

#include <string>

namespace kyt::platform {

// The host's name (gethostname; GetComputerNameW on Windows) in UTF-8;
// empty when the system gives none.
[[nodiscard]] std::string HostName();

}  // namespace kyt::platform
