#pragma once

namespace kyt::cli {

// kytflash info FILE.hex
int RunInfo(int argc, char** argv);
// kytflash convert FILE.hex OUT.bin
int RunConvert(int argc, char** argv);

}  // namespace kyt::cli
