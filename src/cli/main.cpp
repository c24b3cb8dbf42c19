// kytflash: inspect and convert KYT firmware files, list ports, connect to
// and upgrade KYT devices from the command line.
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/firmware_commands.h"
#include "cli/port_commands.h"
#include "cli/upgrade_command.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* synopsis;
};

constexpr Command kCommands[] = {
    {"info", kyt::cli::RunInfo, "info FILE.hex                 load as an upgrade would; print its log lines and a summary"},
    {"convert", kyt::cli::RunConvert, "convert FILE.hex OUT.bin      write the image that an upgrade would send"},
    {"ports", kyt::cli::RunPorts, "ports                         list the serial ports; mark the device's port"},
    {"connect", kyt::cli::RunConnect, "connect [--port DEV] [--timeout SEC] [--json]\n"
                                      "                                connect and print the device's versions"},
    {"upgrade", kyt::cli::RunUpgrade, "upgrade FILE.hex [--port DEV] [--timeout SEC] [--json] [--verbose]\n"
                                      "                                upgrade the device's firmware"},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: kytflash [--demo] COMMAND [ARGS]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.synopsis);
  std::fprintf(out,
               "\nexit status: 0 success; 1 usage; 2 firmware file; 3 no device port or it cannot\n"
               "be opened; 4 the device went silent; 5 the device was unplugged\n"
               "\n--demo: try it without hardware; an emulated KYT device (kyt-devsim) is\n"
               "listed as the first device port.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // An upgrade handles one event per chunk, and Qt's own event dispatcher
  // spends less per event than its GLib one; kytflash uses nothing of GLib.
  ::setenv("QT_NO_GLIB", "1", 0);
  if (argc < 2) {
    PrintUsage(stderr);
    return kyt::cli::kExitUsage;
  }
  // --demo: an emulated KYT device (kyt-devsim) is listed as the first device port.
  std::unique_ptr<QCoreApplication> app;
  if (std::string_view(argv[1]) == "--demo") {
    static int qtArgc = 1;
    static char qtName[] = "kytflash";
    static char* qtArgv[] = {qtName, nullptr};
    app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    std::string error;
    if (!kyt::cli::StartDemo(&error)) {
      std::fprintf(stderr, "kytflash: cannot start the emulated device: %s\n", error.c_str());
      return kyt::cli::kExitNoPort;
    }
    --argc;
    ++argv;
    if (argc < 2) {
      PrintUsage(stderr);
      return kyt::cli::kExitUsage;
    }
  }
  const std::string_view cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    PrintUsage(stdout);
    return kyt::cli::kExitOk;
  }
  if (cmd == "--version") {
    std::printf("kytflash %s\n", KYT_VERSION);
    return kyt::cli::kExitOk;
  }
  for (const Command& c : kCommands) {
    if (cmd == c.name) return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "kytflash: unknown command '%s'\n\n", argv[1]);
  PrintUsage(stderr);
  return kyt::cli::kExitUsage;
}
