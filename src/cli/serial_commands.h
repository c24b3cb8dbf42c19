// The commands of kytflash that talk to a serial port: ports, connect and
// upgrade, with or without --demo before them.
#pragma once

namespace kyt::cli {

// Runs the serial command that argv[1] names ("--demo" then the command,
// or the command). `given` is the argument vector as kytflash received it,
// argc/argv the same without --lang (already applied).
int RunSerialCommand(char** given, int argc, char** argv);

}  // namespace kyt::cli
