// The commands of kytflash that talk to a serial port: ports, connect and
// upgrade, with or without --demo before them.
#pragma once

namespace kyt::cli {

// Runs the serial command that argv[1] names ("--demo" then the command,
// or the command), over the system's ports (system_ports.h). argc/argv are
// kytflash's arguments without --lang (already applied).
int RunSerialCommand(int argc, char** argv);

}  // namespace kyt::cli
