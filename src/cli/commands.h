// kytflash's commands: one table that the usage (--help), main's dispatch
// and the check of the manual page read. A new command is one row here and
// its handler in a file of its own.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "serial/port_discovery.h"

namespace kyt::cli {

struct Command {
  const char* name;
  // Its lines of the usage, after the two spaces that start the first; a
  // line after the first carries its own indent.
  const char* synopsis;
  // The handler: either a command on files, or a serial command over the
  // ports (the system's, or with --demo the emulated devices' before them).
  // argv[0] is the command's name; the log lines are in `language`.
  int (*runFiles)(int argc, char** argv, Language language);
  int (*runSerial)(PortSource& ports, int argc, char** argv, Language language);

  [[nodiscard]] bool serial() const { return runSerial != nullptr; }
};

// Every command, in the order of the usage.
[[nodiscard]] std::span<const Command> Commands();

// The command called `name`, or null.
[[nodiscard]] const Command* FindCommand(std::string_view name);

// The serial commands' names for a message: "ports, connect, upgrade".
[[nodiscard]] std::string SerialCommandNames();

// kytflash's usage: the options, the commands and the exit statuses.
void PrintUsage(std::FILE* out);

}  // namespace kyt::cli
