#pragma once

#include "base/messages.h"

namespace kyt::cli {

// kytflash info FILE.hex; the log lines in `language`.
int RunInfo(int argc, char** argv, Language language);
// kytflash convert FILE.hex OUT.bin
int RunConvert(int argc, char** argv, Language language);

}  // namespace kyt::cli
